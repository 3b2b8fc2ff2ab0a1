// A private PulseAudio server for tests that need real audio without a sound
// card. It runs as a child process in a temporary folder of its own, with a null
// sink as default sink and that sink's monitor as default source (more null sinks
// on request, for several channels at once), and touches no
// system or user configuration. While an instance lives, this process's
// environment points libpulse (and so ALSA's "default" PCM, through the pulse
// plugin) at it, and HOME and the XDG folders into its folder (PrivateHome.h).
// Sound played with Play() arrives at the capture side in real time.
//
// Start the server before the process first opens an ALSA device: ALSA decides
// once per process, when it loads its configuration, whether "default" goes to
// PulseAudio (only if a server is reachable then).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ScopedEnvironment.h"
#include "platform/Result.h"

class PrivatePulse {
 public:
  static constexpr const char* kSinkName = "quillop_null";

  PrivatePulse();
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // Starts the server and waits (up to ten seconds) until it takes clients.
  // A failure's text says why, with the end of the server's own output.
  platform::Result Start();
  // Ends the player and the server; waits until the server is gone.
  void Stop();
  platform::Result Restart();
  bool Running() const { return server_ > 0; }
  // Halts the server where it is (SIGSTOP), as a hung sound server; Thaw lets it go on.
  void Freeze();
  void Thaw();

  // Adds another null sink at `rate` Hz (its monitor is the source "<name>.monitor"), at once
  // when the server runs and at every later start.
  platform::Result AddSink(const std::string& name, int rate = 44100);
  // Unloads such a sink (and its monitor source), as a device that vanishes; not loaded at later starts.
  platform::Result RemoveSink(const std::string& name);

  // Plays a WAV file into a null sink with paplay, paced in real time; returns at
  // once. Each sink has a player of its own; a new one replaces that sink's last.
  platform::Result Play(const std::string& wavPath, const std::string& sink = kSinkName);
  // Writes a sine tone (amplitude 0..1 of full scale, 44100 Hz stereo) into the folder and plays it.
  platform::Result PlayTone(double hertz, double seconds, double amplitude, const std::string& sink = kSinkName);
  // Waits until every player has ended (true) or the time is up (false, the players are stopped).
  bool WaitForPlayback(double maxSeconds);
  void StopPlayback();

  const std::string& Folder() const { return folder_; }
  std::string ServerAddress() const { return "unix:" + SocketPath(); }
  // The variables a client needs to reach the server, with its home and runtime
  // folders in the private one (set in this process while the instance lives; an
  // empty value is a variable removed).
  std::vector<std::pair<std::string, std::string>> ClientEnvironment() const;
  // The last part of the server's output, for failure messages.
  std::string LogTail() const;

  // A 16-bit PCM WAV file with a sine tone on every channel.
  static bool WriteToneWav(const std::string& path, double hertz, double seconds, double amplitude, int rate,
                           int channels);

 private:
  std::string SocketPath() const { return folder_ + "/run/native"; }
  void WriteServerConfig() const;
  platform::Result Pactl(const std::vector<std::string>& arguments, const std::string& outputPath);

  std::string folder_;
  pid_t server_ = -1;
  std::vector<std::pair<std::string, int>> extraSinks_;  // name and rate
  std::map<std::string, pid_t> players_;  // by sink
  int tones_ = 0;
  ScopedEnvironment environment_;
};
