// The one recorder state and its reset to the values of program start.
#include "state/RecorderState.h"

RecorderState Record;

void ResetRecorderState() {
  RecorderState& r = Record;
  // The settings in one statement, so that a new setting is reset with the rest.
  static_cast<RecorderSettings&>(r) = RecorderSettings{};

  // The run-time part holds atomics and owned blocks, which are not assigned
  // as a whole; each field goes back by hand.
  r.Capturing = 0;
  r.Writing = 0;
  r.Samples.clear();
  r.BufferDone.store(0);
  r.Window = StartWindowRecord{};
  r.BufferBytes = 0;
  r.BufferIndex = 0;
  r.LastResult = 0;
  r.ErrorText.fill('\0');
  r.ReadPipe = 0;
  r.WritePipe = 0;
  r.BytesWritten = 0;
  r.WaveIn = 0;
  r.WaveFormat = WaveFormatRecord{};
  for (auto& block : r.BufferMemory) block.reset();
  for (auto& header : r.BufferHeaders) {
    header.lpData = nullptr;
    header.dwBufferLength = 0;
    header.dwBytesRecorded.store(0);
    header.dwUser = 0;
    header.dwFlags.store(0);
    header.dwLoops = 0;
    header.lpNext = nullptr;
    header.reserved = 0;
  }
  r.LastBuffer = 0;
}
