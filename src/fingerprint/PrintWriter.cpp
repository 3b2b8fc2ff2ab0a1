// Frames are gathered here and appended whole by the shared appender.
#include "fingerprint/PrintWriter.h"

#include <utility>

namespace fingerprint {

// Items gather in one frame, which goes to the appender when it is full, the stream breaks, the
// day changes or the writer closes. The frame's time, folder and continues mark come from its
// first item.
PrintWriter::PrintWriter(std::string logFolder) : logFolder_(std::move(logFolder)) {}

PrintWriter::~PrintWriter() { Close(); }

void PrintWriter::Add(std::uint32_t item, double time, bool continues) {
  const std::string folder = logFolder_ + DayFolderOf(time) + "/";
  // Flushed before folder_ changes, so items from before midnight land in their own day's file,
  // even if only five were gathered.
  if (!gathering_.items.empty() && (!continues || folder != folder_)) Flush();
  if (gathering_.items.empty()) {
    gathering_.time = time;
    gathering_.continues = continues;
    folder_ = folder;
  }
  gathering_.items.push_back(item);
  if (gathering_.items.size() >= kItemsPerFrame) Flush();
}

void PrintWriter::Flush() {
  if (gathering_.items.empty()) return;
  file_.Append(folder_, EncodeFrame(gathering_));
  gathering_.items.clear();
}

void PrintWriter::Close() {
  Flush();
  file_.Close();
}

std::optional<std::string> PrintWriter::TakeLastOutcome() { return file_.TakeLastOutcome(); }

}  // namespace fingerprint
