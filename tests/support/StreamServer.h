// The stream servers of the stream input's tests, on loopback and started by the
// test: Debian's icecast2 on a free port with its own configuration in a
// temporary folder, fed by ffmpeg sources, and a folder served over HTTP by a
// small server of python3's (for HLS playlists). Everything started is stopped
// by the destructor.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// A free TCP port on loopback (as free as can be told).
int FreeLoopbackPort();

// The status code of GET url (http://127.0.0.1:PORT/...), 0 without an answer.
int HttpStatus(int port, const std::string& path, const std::string& credentials = {});
// The body of GET path, with Basic credentials "user:password" if given.
std::string HttpBody(int port, const std::string& path, const std::string& credentials = {});

class Icecast {
 public:
  struct Mount {
    std::string name;      // "/live.mp3"
    std::string fallback;  // another mount its listeners move to when its source leaves
  };

  ~Icecast();
  // Starts the server in `folder` (its configuration and logs), with mounts that
  // need configuration; false when it did not come up.
  bool Start(const std::string& folder, const std::vector<Mount>& mounts = {});
  int Port() const { return port_; }
  std::string Url(const std::string& mount) const;

  // Feeds `mount` from ffmpeg: `input` are its input arguments (e.g. -f lavfi -i
  // ...), `codec` the output's (e.g. -c:a libmp3lame -b:a 128k -f mp3). True once
  // the mount answers 200.
  bool StartSource(const std::string& mount, const std::vector<std::string>& input,
                   const std::vector<std::string>& codec);
  void StopSource(const std::string& mount);
  // Closes every listener of a mount, as an operator's admin request does.
  bool KickListeners(const std::string& mount);
  // Holds the server still (SIGSTOP) and lets it go on.
  void Freeze();
  void Thaw();
  void Stop();

 private:
  bool StartOn(const std::string& folder, const std::vector<Mount>& mounts, int port);

  std::string folder_;
  int port_ = 0;
  pid_t server_ = -1;
  std::map<std::string, pid_t> sources_;
};

// A folder served over HTTP on a free loopback port (python3 -m http.server).
class FolderServer {
 public:
  ~FolderServer();
  bool Start(const std::string& folder);
  int Port() const { return port_; }
  void Stop();

 private:
  int port_ = 0;
  pid_t server_ = -1;
};

// Ends a process (SIGTERM, then SIGKILL after two seconds) and reaps it.
void EndProcess(pid_t& pid);

// The instantaneous frequency of the first channel in windows of `window` seconds,
// from zero crossings (0 for a window without sound).
std::vector<double> FrequencyTrack(const std::vector<std::int16_t>& samples, int channels, int rate, double window);
