// /audio/DAY/FILE: a recording, whole, in ranges or not modified, sent by the kernel.
#include <sys/stat.h>

#include "web/Entity.h"
#include "web/FolderCatalog.h"
#include "web/routes/Routes.h"

namespace web::routes {

http::Response Audio(const Context& context, const http::Request& request) {
  struct stat status {};
  Descriptor fd = context.folder.OpenRecording(request.segments[1], request.segments[2], &status);
  if (!fd.Valid()) return http::Text(404, "No such recording");
  // A file that changed this recently may be the one being written: it is not to be kept.
  const std::int64_t changedMs =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
  const bool growing = NowMs() - changedMs < FolderCatalog::kWritingWindowMs;
  Entity entity;
  entity.type = "audio/mpeg";
  entity.length = status.st_size;
  if (!growing) {
    entity.etag.assign(1, '"');
    entity.etag += std::to_string(status.st_size) + "-" + std::to_string(status.st_mtim.tv_sec) + "." +
                   std::to_string(status.st_mtim.tv_nsec) + "\"";
    entity.modified = status.st_mtim.tv_sec;
  }
  auto source = std::make_shared<FileSource>(std::move(fd), status.st_size);
  entity.file = source->Fd();
  entity.source = source;
  http::Response response = Answer(request, entity);
  response.Set("Cache-Control", growing ? "no-store" : "public, max-age=86400");
  return response;
}

}  // namespace web::routes
