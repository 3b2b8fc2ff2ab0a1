// The private PulseAudio server of the tests; see PrivatePulse.h.
#include "PrivatePulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "FileText.h"
#include "PrivateHome.h"
#include "Spawn.h"

namespace {

using namespace std::chrono_literals;

// Unix socket paths are short (108 bytes), so the folder stays near the root.
std::string MakeFolder() {
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0' && std::strlen(tmp) < 60) base = tmp;
  std::string pattern = base + "/quillop-pulse-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// Waits for a child to end, up to the given time; true once it is reaped.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void End(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!Reap(pid, 5000ms)) {
    kill(pid, SIGKILL);
    Reap(pid, 5000ms);
  }
  pid = -1;
}

bool Accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

void PutLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

PrivatePulse::PrivatePulse() : folder_(MakeFolder()) {
  if (folder_.empty()) return;
  PrivateHome::Prepare(folder_);
  WriteServerConfig();
  // This process and every program it starts are the server's clients.
  for (const auto& [name, value] : ClientEnvironment()) {
    if (value.empty()) {
      environment_.Unset(name);
    } else {
      environment_.Set(name, value);
    }
  }
}

PrivatePulse::~PrivatePulse() {
  Stop();
  environment_.Restore();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

namespace {

std::string NullSinkModule(const std::string& name, int rate) {
  return "module-null-sink sink_name=" + name + " format=s16le rate=" + std::to_string(rate) + " channels=2";
}

}  // namespace

void PrivatePulse::WriteServerConfig() const {
  std::string config = "load-module " + NullSinkModule(kSinkName, 44100) + "\n";
  for (const auto& [sink, rate] : extraSinks_) config += "load-module " + NullSinkModule(sink, rate) + "\n";
  // The protocol module comes last: once the socket takes connections, the defaults are set.
  config += std::string("set-default-sink ") + kSinkName + "\nset-default-source " + kSinkName +
            ".monitor\nload-module module-native-protocol-unix auth-anonymous=1 socket=" + SocketPath() + "\n";
  WriteText(folder_ + "/server.pa", config);
}

platform::Result PrivatePulse::AddSink(const std::string& name, int rate) {
  extraSinks_.emplace_back(name, rate);
  WriteServerConfig();
  if (!Running()) return platform::Result::Success();
  std::vector<std::string> arguments{"pactl", "load-module"};
  std::istringstream words(NullSinkModule(name, rate));
  for (std::string word; words >> word;) arguments.push_back(word);
  return Pactl(arguments, folder_ + "/pactl.log");
}

platform::Result PrivatePulse::RemoveSink(const std::string& name) {
  std::erase_if(extraSinks_, [&name](const auto& sink) { return sink.first == name; });
  WriteServerConfig();
  if (!Running()) return platform::Result::Success();
  const std::string listing = folder_ + "/modules.txt";
  std::filesystem::remove(listing);  // pactl's output is appended
  if (const platform::Result listed = Pactl({"pactl", "list", "short", "modules"}, listing); !listed.Ok()) return listed;
  std::ifstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.find("sink_name=" + name + " ") == std::string::npos) continue;
    return Pactl({"pactl", "unload-module", line.substr(0, line.find('\t'))}, folder_ + "/pactl.log");
  }
  return platform::Result::Failure(1, "no module of the sink " + name + " is loaded");
}

// Runs pactl with its output into `outputPath`; fails when it does not end well within 10 s.
platform::Result PrivatePulse::Pactl(const std::vector<std::string>& arguments, const std::string& outputPath) {
  const pid_t pactl = SpawnLogged(arguments, CurrentEnvironment(), outputPath);
  if (pactl <= 0) return platform::Result::Failure(1, "cannot start pactl (is pulseaudio-utils installed?)");
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (waitpid(pactl, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      pid_t stuck = pactl;
      End(stuck);
      return platform::Result::Failure(1, "pactl " + arguments[1] + " did not end within 10 s");
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return platform::Result::Failure(1, "pactl " + arguments[1] + " failed:\n" + LogTail());
  return platform::Result::Success();
}

std::vector<std::pair<std::string, std::string>> PrivatePulse::ClientEnvironment() const {
  // The home, runtime and libpulse folders in the private one, and this server named.
  std::vector<std::pair<std::string, std::string>> variables = PrivateHome::Variables(folder_);
  for (auto& [name, value] : variables)
    if (name == "PULSE_SERVER") value = ServerAddress();
  return variables;
}

platform::Result PrivatePulse::Start() {
  if (folder_.empty()) return platform::Result::Failure(1, "cannot create a temporary folder for PulseAudio");
  if (Running()) return platform::Result::Success();
  unlink(SocketPath().c_str());

  // The server's own folders all lie in the private one; nothing of the user's is read or written.
  std::vector<std::string> environment;
  for (const std::string& entry : CurrentEnvironment()) {
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name.rfind("PULSE_", 0) == 0 ||
        name == "DBUS_SESSION_BUS_ADDRESS") {
      continue;
    }
    environment.push_back(entry);
  }
  for (const auto& [name, value] : PrivateHome::Variables(folder_))
    if (!value.empty()) environment.push_back(name + "=" + value);

  // Runs as root too (with a warning of its own); --system is not needed.
  server_ = SpawnLogged({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", folder_ + "/server.pa",
                         "--use-pid-file=no", "--log-target=stderr", "--log-level=notice"},
                        environment, folder_ + "/pulse.log");
  if (server_ <= 0) {
    server_ = -1;
    return platform::Result::Failure(1, "cannot start pulseaudio (is it installed?)");
  }
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      return platform::Result::Failure(1, "pulseaudio ended at start-up:\n" + LogTail());
    }
    if (Accepts(SocketPath())) return platform::Result::Success();
    std::this_thread::sleep_for(20ms);
  }
  End(server_);
  return platform::Result::Failure(1, "pulseaudio did not take clients within 10 s:\n" + LogTail());
}

void PrivatePulse::Stop() {
  StopPlayback();
  Thaw();
  End(server_);
}

void PrivatePulse::Freeze() {
  if (server_ > 0) kill(server_, SIGSTOP);
}

void PrivatePulse::Thaw() {
  if (server_ > 0) kill(server_, SIGCONT);
}

platform::Result PrivatePulse::Restart() {
  Stop();
  return Start();
}

platform::Result PrivatePulse::Play(const std::string& wavPath, const std::string& sink) {
  if (!Running()) return platform::Result::Failure(1, "the private PulseAudio server is not running");
  pid_t& player = players_[sink];
  End(player);
  player = SpawnLogged({"paplay", "--device=" + sink, wavPath}, CurrentEnvironment(), folder_ + "/paplay.log");
  if (player <= 0) {
    player = -1;
    return platform::Result::Failure(1, "cannot start paplay (is pulseaudio-utils installed?)");
  }
  return platform::Result::Success();
}

platform::Result PrivatePulse::PlayTone(double hertz, double seconds, double amplitude, const std::string& sink) {
  const std::string path = folder_ + "/tone" + std::to_string(++tones_) + ".wav";
  if (!WriteToneWav(path, hertz, seconds, amplitude, 44100, 2)) {
    return platform::Result::Failure(1, "cannot write " + path);
  }
  return Play(path, sink);
}

bool PrivatePulse::WaitForPlayback(double maxSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(maxSeconds * 1000));
  bool ended = true;
  for (auto& [sink, player] : players_) {
    if (player <= 0) continue;
    const auto left =
        std::max(std::chrono::milliseconds(0),
                 std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (Reap(player, left)) {
      player = -1;
    } else {
      ended = false;
    }
  }
  if (!ended) StopPlayback();
  return ended;
}

void PrivatePulse::StopPlayback() {
  for (auto& [sink, player] : players_) End(player);
}

std::string PrivatePulse::LogTail() const {
  const std::string all = FileText(folder_ + "/pulse.log");
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

bool PrivatePulse::WriteToneWav(const std::string& path, double hertz, double seconds, double amplitude, int rate,
                                int channels) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const auto frames = static_cast<std::uint32_t>(std::lround(seconds * rate));
  const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
  out.write("RIFF", 4);
  PutLittleEndian(out, 36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  PutLittleEndian(out, 16, 4);
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, static_cast<std::uint32_t>(channels), 2);
  PutLittleEndian(out, static_cast<std::uint32_t>(rate), 4);
  PutLittleEndian(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
  PutLittleEndian(out, static_cast<std::uint32_t>(channels * 2), 2);
  PutLittleEndian(out, 16, 2);
  out.write("data", 4);
  PutLittleEndian(out, dataBytes, 4);
  const double pi = std::acos(-1.0);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double value = amplitude * 32767.0 * std::sin(2.0 * pi * hertz * i / rate);
    const auto sample = static_cast<std::int16_t>(std::lround(value));
    for (int c = 0; c < channels; ++c) PutLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
  }
  return static_cast<bool>(out);
}
