// quillop-fingerprint: the logger's fingerprint worker. The logger starts it with its
// first capture stream and feeds it the captured audio through a pipe; it makes the
// fingerprints (libchromaprint) and appends them to fingerprints.bin in the day
// folders, so that the logger itself never loads chromaprint and FFmpeg's codecs.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fingerprint/PrintWorker.h"
#include "fingerprint/WorkerPipe.h"
#include "platform/ChildProcess.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    if (std::strcmp(argv[1], "--version") == 0) std::printf("%s %s\n", fingerprint::kWorkerName, QUILLOP_VERSION);
    else
      std::printf(
          "Usage: %s < PIPE\n"
          "\n"
          "The fingerprint worker of the logger quillop, which starts it and feeds it the\n"
          "captured audio on its standard input; not a command to run by hand.\n",
          fingerprint::kWorkerName);
    return 0;
  }
  if (argc > 1 || isatty(0) != 0) {
    std::fprintf(stderr, "%s: the logger's fingerprint worker takes no arguments and reads a pipe (see --help)\n",
                 fingerprint::kWorkerName);
    return 1;
  }
  // The logger may end first: writes into its closed pipe then fail instead of ending this.
  platform::IgnoreBrokenPipe();
  return fingerprint::RunPrintWorker(0, 1);
}
