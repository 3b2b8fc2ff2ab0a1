// /live/NAME (and /c/NAME/live): what the channel's logger is writing now, as
// an endless MP3 stream any radio player plays, a few seconds behind. Each
// listener is a connection that waits without a thread (web/LiveStream).
#include "web/FolderCatalog.h"
#include "web/LiveStream.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// The stream ends when nothing new has been written for this long (the logger
// stopped); a player reconnects.
constexpr auto kGiveUp = std::chrono::seconds(30);
// How far behind the end of the file a listener starts, in seconds of audio.
constexpr double kBehindSeconds = 2.0;

class LiveSource : public http::Source {
 public:
  explicit LiveSource(std::unique_ptr<LiveStream> stream) : stream_(std::move(stream)) {}
  std::int64_t Length() const override { return kEndless; }
  long Read(std::int64_t offset, char* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    if (offset != sent_) return -1;  // the library asks for each byte once, in order
    const long got = stream_->Next(reinterpret_cast<std::uint8_t*>(buffer), size);
    if (got > 0) sent_ += got;
    if (got == 0 && LiveStream::Clock::now() - stream_->LastData() > kGiveUp) return kEnd;
    return got;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<LiveStream> stream_;
  std::int64_t sent_ = 0;
};

}  // namespace

http::Response Live(const Context& context, const http::Request& request) {
  std::string why;
  std::unique_ptr<LiveStream> stream =
      LiveStream::Open(context.folder.Files(), kBehindSeconds, FolderCatalog::kWritingWindowMs, &why);
  if (stream == nullptr) {
    http::Response response = http::Text(503, context.channel + ": " + why);
    response.Set("Retry-After", "10");
    return response;
  }
  http::Response response;
  response.Set("Content-Type", "audio/mpeg");
  response.Set("Cache-Control", "no-store");
  response.Set("X-Live-From", stream->Day() + "/" + stream->File());
  if (request.method == "HEAD") return response;
  response.source = std::make_shared<LiveSource>(std::move(stream));
  return response;
}

}  // namespace web::routes
