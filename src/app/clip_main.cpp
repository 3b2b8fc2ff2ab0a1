// quillop-clip: cuts a stretch of clock time out of the logger's recordings into
// one MP3 file by copying frames, and lists what a day folder holds.
#include <signal.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ToolCommand.h"
#include "clip/Clip.h"
#include "clip/ClipTime.h"
#include "journal/Journal.h"
#include "seal/Evidence.h"
#include "storage/PathTest.h"
#include "storage/RecordingNames.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillop-clip [--log FOLDER] [--no-fill] [--force] FROM TO [OUTPUT.mp3]\n"
    "       quillop-clip [--log FOLDER] [--no-fill] --evidence DIR FROM TO\n"
    "       quillop-clip [--log FOLDER] --list DAY\n"
    "\n"
    "Cuts the audio logged from FROM to TO into one MP3 file by copying frames.\n"
    "FROM and TO are local times: \"2026-12-20 14:28:30\", \"14:41:10\" (TO on FROM's\n"
    "day, FROM today), or ISO 8601 with an offset (\"2026-10-25T02:30:00+02:00\").\n"
    "  --log FOLDER  the folder that holds the audiolog folder, as quillop's /log\n"
    "                (default: the audiolog folder beside the program)\n"
    "  --no-fill     join the audio there is; without it a stretch with no recording\n"
    "                is filled with silence so that the clip keeps the clock\n"
    "  --force       replace an OUTPUT that exists\n"
    "  --list DAY    the day's recordings, pauses and losses (DAY as yyyy-mm-dd)\n"
    "  --evidence DIR  the clip in DIR with what proves it is the sealed recordings'\n"
    "                audio: their names, SHA-256 and the byte ranges copied, the days'\n"
    "                manifests and signatures, the public key, and EVIDENCE.txt (how to check)\n"
    "Recordings of another format in the range go to OUTPUT-2.mp3, OUTPUT-3.mp3, ...\n";

std::string Clock(double time, bool millis) { return clip::ClockText(time, millis); }

std::string Length(double seconds) {
  char text[32];
  const long long tenths = std::llround(seconds * 10);
  const long long h = tenths / 36000, m = tenths / 600 % 60;
  const double s = static_cast<double>(tenths % 600) / 10.0;
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%04.1f", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%lld:%04.1f", m, s);
  }
  return text;
}

void PrintNotes(const app::ToolCommand& tool, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) tool.Note(note);
}

int List(const app::ToolCommand& tool, const std::string& dayText) {
  const std::string& logFolder = tool.LogFolder();
  const auto day = names::ParseDayFolderName(dayText);
  if (!day) return tool.Fail("\"" + dayText + "\" is not a day; write it as yyyy-mm-dd", 2);
  if (!IsFolder(logFolder + dayText)) return tool.Fail("no day folder " + logFolder + dayText);
  const clip::RecordedDays days = clip::LoadDays(logFolder, *day, *day, false);
  PrintNotes(tool, days.notes);
  std::printf("%-29s  %-29s  %10s  %-16s  %-28s  %s\n", "start", "end", "length", "file", "format", "began/ended");
  double previousEnd = 0;
  for (const clip::Recording& r : days.recordings) {
    if (previousEnd > 0 && r.start - previousEnd >= 0.5) {
      std::printf("%-29s  %-29s  %10s  pause\n", Clock(previousEnd, true).c_str(), Clock(r.start, true).c_str(),
                  Length(r.start - previousEnd).c_str());
    }
    const std::string format = r.format.sampleRate > 0 ? clip::FormatText(r.format) : std::string(1, '-');
    const std::string reasons =
        r.journaled ? r.startReason + "/" + (r.ended ? r.endReason : "(no end line)") : "(no journal)";
    std::printf("%-29s  %-29s  %10s  %-16s  %-28s  %s\n", Clock(r.start, true).c_str(), Clock(r.End(), true).c_str(),
                Length(r.seconds).c_str(), r.file.c_str(), format.c_str(), reasons.c_str());
    for (const clip::Loss& loss : r.losses) {
      std::printf("%-29s  %-29s  %10s  loss (%s) at %s into the file\n", "", "", Length(loss.seconds).c_str(),
                  loss.kind.c_str(), Length(loss.fileSeconds).c_str());
    }
    previousEnd = r.End();
  }
  if (days.recordings.empty()) std::printf("(no recordings)\n");
  return 0;
}

// A signal that ends the program takes no part file with it.
void OnEndingSignal(int signal) {
  clip::RemovePartFiles();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void CleanUpOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT}) sigaction(signal, &action, nullptr);
  // Past the file size limit a write fails (and the clip with it) instead of the program being killed.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  app::ToolCommand tool("quillop-clip", kUsage);
  std::string listDay, evidence;
  bool fill = true, force = false, list = false;
  const auto option = [&](const std::string& name, const std::string& value) -> std::optional<int> {
    if (name == "--list") {
      list = true;
      listDay = value;
    } else if (name == "--evidence") {
      evidence = value;
    } else if (name == "--no-fill") {
      fill = false;
    } else {
      force = true;
    }
    return std::nullopt;
  };
  if (const auto end = tool.Read(argc, argv, {{"--list", true}, {"--evidence", true}, {"--no-fill"}, {"--force"}}, option)) return *end;
  if (const auto end = tool.RequireLogFolder()) return *end;
  const std::vector<std::string>& positional = tool.Positional();
  if (list) {
    if (!positional.empty()) return tool.FailWithUsage("--list takes only a day");
    return List(tool, listDay);
  }
  if (positional.size() < 2 || positional.size() > 3) return tool.FailWithUsage("FROM and TO are needed");
  if (!evidence.empty() && (positional.size() != 2 || force))
    return tool.FailWithUsage("--evidence DIR takes FROM and TO only (the clip goes into DIR)");

  app::ClockRange range;
  const auto clock = [](double time) { return Clock(time, true); };
  if (const auto end = tool.ReadRange(positional[0], positional[1], clock, range)) return *end;
  const std::string& logFolder = tool.LogFolder();

  const std::string title = clip::ClipTitle(range.from, range.to);
  std::string output = positional.size() == 3 ? positional[2] : clip::DefaultClipName(range.from, range.to);

  CleanUpOnSignals();
  std::string error;
  const std::shared_ptr<const clip::FolderFiles> files = clip::FolderFiles::Open(logFolder, &error);
  if (!files) return tool.Fail(error);
  // Files are indexed as the plan reaches them, one at a time.
  const clip::RecordedDays days =
      clip::LoadDays(files, names::DayBefore(names::LocalDay(range.from)), names::LocalDay(range.to), false);
  PrintNotes(tool, days.notes);
  const clip::Plan plan = clip::PlanClip(days, range.from, range.to, fill);
  if (plan.outputs.empty()) {
    PrintNotes(tool, plan.notes);
    return tool.Fail("no audio between " + Clock(range.from, false) + " and " + Clock(range.to, false) + " in " + logFolder);
  }
  std::vector<std::string> paths;
  if (!evidence.empty()) {
    const seal::EvidenceOutcome written = seal::WriteEvidence(plan, range.from, range.to, title, evidence, *files);
    if (!written.ok) return tool.Fail(written.error);
    PrintNotes(tool, written.notes);
    paths = written.clipPaths;
    std::printf("Evidence in %s (EVIDENCE.txt says how to check it)\n", evidence.c_str());
  } else {
    paths = clip::OutputPaths(output, plan.outputs.size());
    const clip::WriteOutcome outcome = clip::WritePlan(plan, paths, title, force, *files);
    if (!outcome.ok) return tool.Fail(outcome.error);
  }

  PrintNotes(tool, plan.notes);
  if (plan.outputs.size() > 1) {
    std::printf("The range holds %zu formats; each went to its own file.\n", plan.outputs.size());
  }
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    const clip::Output& o = plan.outputs[i];
    std::printf("%s: %s to %s (%s), %s\n", paths[i].c_str(), Clock(o.clockStart, true).c_str(),
                Clock(o.clockEnd, true).c_str(), Length(o.clockEnd - o.clockStart).c_str(),
                clip::FormatText(o.format).c_str());
    for (const clip::Piece& piece : o.pieces) {
      if (piece.silence) {
        std::printf("  %s  %10s  silence: %s\n", Clock(piece.clockStart, true).c_str(), Length(piece.seconds).c_str(),
                    piece.reason.c_str());
      } else {
        const double offset = piece.fileSeconds;
        std::printf("  %s  %10s  %s/%s from %s\n", Clock(piece.clockStart, true).c_str(), Length(piece.seconds).c_str(),
                    piece.source->dayFolder.c_str(), piece.source->file.c_str(), Length(std::max(0.0, offset)).c_str());
      }
    }
  }
  return 0;
}
