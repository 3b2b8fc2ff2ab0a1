// A stand-in for the lame encoder in tests. It takes the same argument list
// (the output path last) and records, next to the output path:
//   <out>.args  its arguments, one per line
//   <out>.fds   the descriptors it was started with, one per line
// and writes its whole standard input to <out>. FAKE_LAME_MODE picks the behaviour:
//   normal (default)  create <out>, copy stdin into it until end of input, exit 0
//   late              read all input, wait FAKE_LAME_DELAY_MS, then write <out>, exit 0
//   chatty            as normal, printing a progress line to stderr for every read
//   exit              print a complaint to stderr and exit 3 at once
//   fail              read all input, print a complaint and exit 2
//   stall             never read; end when the input is closed (or after 60 s)
//   hang              never read and ignore the end of input; sleep 60 s unless killed
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void WriteText(const std::string& path, const std::string& text) {
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

std::string OpenDescriptors() {
  std::string list;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) == own) continue;
      list += std::string(entry->d_name) + "\n";
    }
    closedir(dir);
  }
  return list;
}

std::string ReadAll(bool chatty) {
  std::string data;
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(0, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    data.append(chunk, static_cast<std::size_t>(got));
    // About a kilobyte per read: more than a pipe holds within a second of input.
    if (chatty) std::fprintf(stderr, "Frame %10zu | %1000s\r", data.size(), "progress of a chatty encoder");
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string output = argv[argc - 1];
  const char* modeText = std::getenv("FAKE_LAME_MODE");
  const std::string mode = modeText != nullptr ? modeText : "normal";

  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(argv[i]) + "\n";
  WriteText(output + ".args", arguments);
  WriteText(output + ".fds", OpenDescriptors());

  if (mode == "exit") {
    std::fprintf(stderr, "fake lame: refusing to start\n");
    return 3;
  }
  if (mode == "stall") {
    // The writer's close shows as a hang-up even while unread bytes remain.
    pollfd input{0, POLLRDHUP, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&input, 1, 1000) > 0 && (input.revents & (POLLHUP | POLLRDHUP)) != 0) break;
    }
    return 0;
  }
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "late") {
    const std::string data = ReadAll(false);
    const char* delay = std::getenv("FAKE_LAME_DELAY_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay != nullptr ? std::atoi(delay) : 300));
    WriteText(output, data);
    return 0;
  }
  if (mode == "fail") {
    ReadAll(false);
    std::fprintf(stderr, "fake lame: something went wrong at the end\n");
    return 2;
  }
  // normal and chatty: the file exists from the start, as lame's does.
  std::FILE* file = std::fopen(output.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "fake lame: can't open %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string data = ReadAll(mode == "chatty");
  std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
  return 0;
}
