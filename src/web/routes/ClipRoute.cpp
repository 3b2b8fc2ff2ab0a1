// /clip?from=...&to=...: clock time cut as quillop-clip cuts it, streamed from
// its plan through a bounded buffer whatever its length, in ranges too.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "clip/ClipTime.h"
#include "web/Entity.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// Linux I/O priorities (linux/ioprio.h): planning a clip yields the disk to the logger.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
void SetThreadIoPriority(int ioClass, int level) {
  syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, (ioClass << kIoprioClassShift) | level);
}

// A plan's bytes, read by the clip library's reader (each read finds its chunk
// by offset, and reads a recording through the log folder's descriptors).
class ClipSource : public http::Source {
 public:
  explicit ClipSource(std::shared_ptr<const ClipPlan> plan)
      : plan_(std::move(plan)), reader_(plan_->bytes, *plan_->archive->files) {}
  std::int64_t Length() const override { return plan_->Bytes(); }
  long Read(std::int64_t offset, char* buffer, std::size_t size) override {
    if (offset < 0) return -1;
    const std::int64_t got =
        reader_.Read(static_cast<std::uint64_t>(offset), reinterpret_cast<std::uint8_t*>(buffer), size);
    return got > 0 ? static_cast<long>(got) : -1;
  }

 private:
  std::shared_ptr<const ClipPlan> plan_;
  clip::ClipReader reader_;
};

}  // namespace

QueryRange ReadQueryRange(const http::Request& request) {
  QueryRange range;
  range.from = clip::ParseUserTime(request.Query("from"), names::LocalDay(static_cast<double>(std::time(nullptr))));
  if (!range.from.ok) {
    range.refusal = http::Text(400, "FROM " + range.from.error);
    return range;
  }
  range.to = clip::ParseUserTime(request.Query("to"), names::LocalDay(range.from.time));
  if (!range.to.ok) {
    range.refusal = http::Text(400, "TO " + range.to.error);
  } else if (range.to.time <= range.from.time) {
    range.refusal = http::Text(400, "TO is not after FROM");
  }
  return range;
}

http::Response Clip(const Context& context, const http::Request& request) {
  // Times as quillop-clip reads them: without a date, today's (and TO on FROM's day).
  const clip::UserTime from =
      clip::ParseUserTime(request.Query("from"), names::LocalDay(static_cast<double>(std::time(nullptr))));
  if (!from.ok) return http::Text(400, "FROM " + from.error);
  const clip::UserTime to = clip::ParseUserTime(request.Query("to"), names::LocalDay(from.time));
  if (!to.ok) return http::Text(400, "TO " + to.error);
  const auto fromMs = static_cast<std::int64_t>(std::llround(from.time * 1000));
  const auto toMs = static_cast<std::int64_t>(std::llround(to.time * 1000));
  if (toMs <= fromMs) return http::Text(400, "TO is not after FROM");
  if (toMs - fromMs > context.maxClipSeconds * 1000)
    return http::Text(413, "A clip is at most " + std::to_string(context.maxClipSeconds / 60) + " minutes long");
  std::shared_ptr<const ClipPlan> plan = context.clips.Find(fromMs, toMs);
  if (plan == nullptr) {
    SetThreadIoPriority(kIoprioClassIdle, 0);
    plan = std::make_shared<const ClipPlan>(context.catalog.Clip(fromMs, toMs));
    SetThreadIoPriority(kIoprioClassBestEffort, 7);
    if (!plan->result.Ok()) return http::Text(404, plan->result.text);
    context.clips.Keep(fromMs, toMs, plan);
  }
  Entity entity;
  entity.type = "audio/mpeg";
  auto source = std::make_shared<ClipSource>(plan);
  entity.length = source->Length();
  entity.etag = "\"clip-" + std::to_string(fromMs) + "-" + std::to_string(toMs) + "-" + std::to_string(entity.length) + "\"";
  entity.source = source;
  http::Response response = Answer(request, entity);
  response.Set("Content-Disposition", "attachment; filename=\"" + clip::DefaultClipName(from.time, to.time) + "\"");
  response.Set("Cache-Control", "private, max-age=3600");
  if (!plan->notes.empty()) {
    std::string notes;
    for (const std::string& note : plan->notes) notes += (notes.empty() ? "" : "; ") + note;
    response.Set("X-Clip-Notes", notes);
  }
  return response;
}

}  // namespace web::routes
