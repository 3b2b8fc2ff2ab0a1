// Live listening on the real quillop-web: a recording that grows as a logger
// writes it (its bytes appended in pieces, cut anywhere), then a split into the
// next; a client of /live/NAME gets every frame of both once, in order, from a
// whole frame, and they decode; a client that never reads holds up no one and
// grows nothing, and 50 listeners cost connections, not threads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "FileText.h"
#include "TempFolder.h"
#include "WebRun.h"
#include "clip/Mp3Frames.h"

namespace {

// A process's resident memory (kB) and threads, from /proc.
long ProcField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// An HTTP/1.1 body sent chunked, joined.
std::string Dechunk(const std::string& body) {
  std::string out;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t line = body.find("\r\n", at);
    if (line == std::string::npos) break;
    const std::size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
    if (size == 0 || line + 2 + size > body.size()) break;
    out += body.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
  return out;
}

// A listener: reads what the server sends until told to stop (or, with `read`
// false, connects and reads nothing).
class Listener {
 public:
  Listener(int port, const std::string& target, bool read = true) {
    fd_ = ConnectTo(port);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    if (read)
      thread_ = std::thread([this] {
        char buffer[16384];
        while (!stop_) {
          pollfd p{fd_, POLLIN, 0};
          if (poll(&p, 1, 100) <= 0) continue;
          const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          std::lock_guard lock(mutex_);
          all_.append(buffer, static_cast<std::size_t>(got));
        }
      });
  }
  ~Listener() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  std::string All() {
    std::lock_guard lock(mutex_);
    return all_;
  }
  std::string Head() {
    const std::string all = All();
    return all.substr(0, all.find("\r\n\r\n"));
  }
  std::string Body() {
    const std::string all = All();
    const std::size_t split = all.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : Dechunk(all.substr(split + 4));
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string all_;
};

// A recording as the logger's lame makes one (44.1 kHz joint stereo, 128 kbit/s,
// its ID3v2 tag, the Info frame, the audio frames, the ID3v1 tag).
bool Encode(const std::string& path, int seconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string command = "sox -q -n -r 44100 -c 2 -b 16 -t raw - synth " + std::to_string(seconds) +
                              " sine 300-3000 | lame --quiet -r --little-endian -h -s 44.1 -b 128 -m j "
                              "--id3v2-latin1 --ta Date:_2024-03-07 --tt Time:_10:00:00 --tl 'Audio log' "
                              "--tc example.org --ty 2024 --tg Soundtrack - '" +
                              path + "'";
  return std::system(command.c_str()) == 0;
}

class WebLive : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("quillop-web-live");
    ASSERT_TRUE(Encode(root_ + "/made/2024-03-07/10-00-00.mp3", 10));
    ASSERT_TRUE(Encode(root_ + "/made/2024-03-07/10-00-10.mp3", 6));
    first_ = FileText(root_ + "/made/2024-03-07/10-00-00.mp3");
    second_ = FileText(root_ + "/made/2024-03-07/10-00-10.mp3");
    ASSERT_EQ(first_.rfind("ID3", 0), 0u);
    day_ = root_ + "/fm/audiolog/2024-03-07";
    std::filesystem::create_directories(day_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Appends bytes to a recording of the live folder in pieces of `piece`, `pause` apart.
  void Write(const std::string& file, const std::string& bytes, std::size_t from, std::size_t to, std::size_t piece,
             std::chrono::milliseconds pause) {
    std::ofstream out(day_ + "/" + file, std::ios::binary | std::ios::app);
    for (std::size_t at = from; at < to; at += piece) {
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, to - at)));
      out.flush();
      std::this_thread::sleep_for(pause);
    }
  }
  // The bytes of a file's audio frames from its frame `first` on (the Info frame is no audio frame).
  static std::string Frames(const std::string& path, std::size_t first) {
    const clip::Mp3Index index = clip::ScanMp3(path);
    const std::string bytes = FileText(path);
    std::string out;
    for (std::size_t i = first; i < index.frames.size(); ++i)
      out += bytes.substr(index.frames[i].offset, index.frames[i].size);
    return out;
  }

  std::string root_, day_, first_, second_;
};

TEST_F(WebLive, AListenerGetsEveryFrameOnceAcrossASplit) {
  // The next recording at a later time, and at the same second with a suffix
  // (whose name sorts before the first's as text).
  for (const std::string next : {"10-00-10.mp3", "10-00-00-1.mp3"}) {
    SCOPED_TRACE(next);
    std::filesystem::remove_all(day_);
    std::filesystem::create_directories(day_);
    // The logger has written a third of the first recording, cut inside a frame.
    Write("10-00-00.mp3", first_, 0, first_.size() / 3 + 7, first_.size(), std::chrono::milliseconds(0));
    WebRun web;
    ASSERT_TRUE(web.Start({"--channel", "fm=" + root_ + "/fm"}, root_ + "/web-" + next + ".err"))
        << web.Program().Output();
    Listener listener(web.Port(), "/live/fm");
    Listener other(web.Port(), "/c/fm/live");
    Write("10-00-00.mp3", first_, first_.size() / 3 + 7, first_.size(), 4093, std::chrono::milliseconds(40));
    Write(next, second_, 0, second_.size(), 4093, std::chrono::milliseconds(40));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the split is taken once the first settles
    listener.Stop();
    other.Stop();

    EXPECT_NE(listener.Head().find("Content-Type: audio/mpeg"), std::string::npos) << listener.Head();
    const std::string body = listener.Body();
    ASSERT_GT(body.size(), 1000u) << listener.Head();
    // It begins at a whole frame of the first recording, and from there is every
    // frame of both, once and in order: the second's tag and Info frame left out.
    const clip::Mp3Index index = clip::ScanMp3(root_ + "/made/2024-03-07/10-00-00.mp3");
    std::size_t start = 0;
    while (start < index.frames.size() && first_.compare(index.frames[start].offset, 64, body, 0, 64) != 0) ++start;
    ASSERT_LT(start, index.frames.size()) << "the stream does not begin at a frame of the first recording";
    EXPECT_LT(start, index.frames.size() / 3) << "it begins near what was written when the listener came";
    const std::string expected = Frames(root_ + "/made/2024-03-07/10-00-00.mp3", start) +
                                 Frames(root_ + "/made/2024-03-07/10-00-10.mp3", 0);
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected) << "the stream's frames are not the recordings' frames";
    EXPECT_TRUE(other.Body() == body.substr(body.size() - other.Body().size()) || other.Body() == body);

    // They decode as one stream: as many samples as frames, nothing reported damaged.
    std::ofstream(root_ + "/live.mp3", std::ios::binary) << body;
    const std::string decoded = root_ + "/live.raw";
    ASSERT_EQ(std::system(("mpg123 -q --no-gapless -s '" + root_ + "/live.mp3' > '" + decoded + "' 2> '" + root_ +
                           "/mpg123.err'")
                              .c_str()),
              0);
    const std::size_t frames = index.frames.size() - start + clip::ScanMp3(root_ + "/made/2024-03-07/10-00-10.mp3").frames.size();
    EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(decoded)) / 4, static_cast<double>(frames * 1152), 1152.0);
    EXPECT_EQ(FileText(root_ + "/mpg123.err"), "");
  }
}

TEST_F(WebLive, SlowAndManyListenersCostConnectionsNotThreadsOrMemory) {
  Write("10-00-00.mp3", first_, 0, first_.size() / 4, first_.size(), std::chrono::milliseconds(0));
  WebRun web;
  ASSERT_TRUE(web.Start({"--channel", "fm=" + root_ + "/fm"}, root_ + "/web.err")) << web.Program().Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long threads = ProcField(web.Program().Pid(), "Threads");
  const long memory = ProcField(web.Program().Pid(), "VmRSS");
  std::vector<std::unique_ptr<Listener>> listeners;
  Listener stuck(web.Port(), "/live/fm", false);  // never reads
  for (int i = 0; i < 50; ++i) listeners.push_back(std::make_unique<Listener>(web.Port(), "/live/fm"));
  Write("10-00-00.mp3", first_, first_.size() / 4, first_.size(), 4000, std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(ProcField(web.Program().Pid(), "Threads"), threads);
  // Every listener got to the end of what was written, the one that reads nothing notwithstanding.
  const std::string last = first_.substr(first_.size() - 400, 200);
  for (auto& listener : listeners) EXPECT_NE(listener->Body().find(last), std::string::npos);
  EXPECT_LT(ProcField(web.Program().Pid(), "VmRSS") - memory, 8 * 1024) << "kB grown with 51 listeners";
  // Other requests are answered meanwhile.
  EXPECT_EQ(Get(web.Port(), "/c/fm/api/now").status, 200);
  EXPECT_EQ(Get(web.Port(), "/live/dab").status, 404);
  // The server stops with its listeners waiting for audio (none of them may stay suspended).
  web.Program().Signal(SIGTERM);
  EXPECT_EQ(web.Program().Wait(10), 0) << web.Program().Output();
}

}  // namespace
