// Entry point: start-up (defaults and switches), then the window until it is
// closed, then a bounded wait so that every encoder completes its file.
#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/Alerts.h"
#include "app/StartUp.h"
#include "encoder/Encoder.h"
#include "fingerprint/FingerprintSink.h"
#include "loudness/LoudnessSink.h"
#include "platform/ChildProcess.h"
#include "platform/FolderLock.h"
#include "platform/Messages.h"
#include "platform/ProgramFolder.h"
#include "platform/Seams.h"
#include "platform/StreamInput.h"
#include "platform/WaveIn.h"
#include "state/RecorderState.h"
#include "ui/QtMessages.h"
#include "ui/frmMain.h"

namespace {

// The exit status of a logger refused because another one holds its log folder.
constexpr int kExitFolderLocked = 3;

// Descriptors 0 to 2 must be taken before anything opens a file or a pipe: a
// pipe end that landed on 0, 1 or 2 would be mistaken for a standard stream
// (and 0 means "no handle" in the recorder state).
void TakeStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// A headless machine still logs: without any display, Qt runs offscreen.
void ChoosePlatform() {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::DiagnosticLog().Write("no display found; running on Qt's offscreen platform without a visible window");
}

// SIGTERM and SIGINT close the window as the operator would, through a pipe to
// the event loop (the handler itself only writes one byte).
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
  errno = saved;
}

bool CatchStopSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TakeStandardDescriptors();
  {
    const std::vector<std::string> asked(argv + 1, argv + argc);
    if (const auto text = InformationRequest(asked, QUILLOP_VERSION)) {
      std::fputs(text->c_str(), stdout);
      return 0;
    }
  }
  ChoosePlatform();
  // A broken encoder pipe is reported by the write, not by a signal.
  platform::IgnoreBrokenPipe();

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillop"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  QtMessages messages;
  const platform::ScopedSeams withBoxes({nullptr, &messages, nullptr, nullptr});

  // Caught before anything is said: a stop that comes during the start-up waits
  // in the pipe until the window is there to close.
  const bool stopSignalsCaught = CatchStopSignals();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  ApplyDefaults(platform::ProgramFolder(), platform::Now());
  // Each piece that was ignored, said once (standard error only: nothing waits for a person).
  for (const std::string& note : ApplySwitches(arguments)) platform::DiagnosticLog().Write(note);
  platform::DiagnosticLog().Write("recording under " + Record.LogFolder);
  // Under the service unit: a missing configuration would otherwise record at the
  // defaults without a word.
  if (const char* config = std::getenv("QUILLOP_SERVICE_CONFIG")) {
    if (const std::string problem = ServiceConfigurationProblem(config); !problem.empty()) {
      platform::DiagnosticLog().Write("The service's configuration " + problem +
                                      ": recording with the unit's own switches and the defaults");
      alerts::SetStatusNote("No configuration (" + problem + ")");
    }
  }
  // One logger a folder: a second one would mix its recordings and journal lines
  // into the first one's. A folder that can't be locked (not writable) is no
  // reason to stop: the encoder says what fails there, and the alerts tell it.
  platform::FolderLock folderLock;
  if (const platform::Result locked = folderLock.Take(Record.LogFolder); !locked.Ok()) {
    if (locked.code == platform::FolderLock::kHeldElsewhere) {
      platform::DiagnosticLog().Write(locked.text + "; this one does not start");
      platform::DiagnosticLog().Flush();
      return kExitFolderLocked;
    }
    platform::DiagnosticLog().Write(locked.text + "; recording goes on without the lock");
  }
  // The capture device named by /in ("default" unless given): an ALSA PCM, or a
  // stream's URL, which the stream input records in the device's place.
  std::unique_ptr<platform::WaveInDevice> streamInput;
  std::optional<platform::ScopedSeams> withStream;
  if (platform::IsStreamUrl(Record.CaptureDevice)) {
    streamInput = platform::MakeStreamWaveIn(Record.CaptureDevice);
    withStream.emplace(platform::Seams{nullptr, nullptr, streamInput.get(), nullptr});
    platform::DiagnosticLog().Write("recording the stream " + platform::RedactedUrl(Record.CaptureDevice));
  } else {
    platform::SetCaptureDeviceName(Record.CaptureDevice);
  }
  alerts::Install(Record.AlertProgram, Record.LogFolder, Record.SilenceMinutes, Record.ChannelName);
  if (Record.LoudnessAlerts) alerts::WatchLoudness(Record.LoudnessTarget, Record.LoudnessTolerance);

  frmMain window;
  messages.SetWindow(&window);

  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (stopSignalsCaught) {
    stopNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
      char bytes[16];
      while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
      }
      platform::DiagnosticLog().Write("stop signal received; closing the window");
      window.close();
    });
  }

  window.show();  // runs the window's load first
  alerts::OnStarted();
  application.exec();

  WaitForEncoders(10000);
  loudness::Sink().Stop();
  fingerprint::Sink().Stop();
  alerts::Shutdown();
  platform::DiagnosticLog().Flush();
  return 0;
}
