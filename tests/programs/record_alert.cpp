// An alert program for the tests: appends one line per call to the file named by
// RECORD_ALERT_FILE, with its arguments and the QUILLOP_* variables separated by
// '|'. RECORD_ALERT_MODE "hang" then sleeps for ever, "fail" exits with status 3,
// "flood" prints lines without end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + "|";
  for (const char* name : {"QUILLOP_EVENT", "QUILLOP_TEXT", "QUILLOP_FILE", "QUILLOP_SINCE", "QUILLOP_LOG_FOLDER",
                           "QUILLOP_CHANNEL"})
    line += Env(name) + "|";
  line += "\n";
  const char* file = std::getenv("RECORD_ALERT_FILE");
  if (file != nullptr) {
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t put = write(fd, line.data(), line.size());
      close(fd);
    }
  }
  const std::string mode = Env("RECORD_ALERT_MODE");
  std::printf("alert recorded: %s\n", argc > 1 ? argv[1] : "");
  std::fflush(stdout);
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "fail") return 3;
  if (mode == "flood") {
    for (;;) std::puts("flooding the logger's log with one more line of output");
  }
  return 0;
}
