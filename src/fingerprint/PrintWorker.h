// The fingerprint worker's whole job, apart from its entry point: the capture stream
// read from a pipe as frames and handed to Printing, which writes fingerprints.bin,
// until the logger closes the pipe.
#pragma once

namespace fingerprint {

// Reads frames from `inFd` until its end and reports the file's outcome on `outFd`
// (fingerprint/WorkerPipe.h). Returns the exit status: 0 at the end of the input, 2
// for input that is not the logger's frames (said on standard error).
int RunPrintWorker(int inFd, int outFd);

}  // namespace fingerprint
