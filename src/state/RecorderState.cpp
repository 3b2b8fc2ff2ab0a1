// The one recorder state and its reset to the values of program start.
#include "state/RecorderState.h"

RecorderState Record;

void ResetRecorderState() {
  RecorderState& r = Record;
  r.BitRate = 0;
  r.Capturing = 0;
  r.Writing = 0;
  r.Samples.clear();
  r.BufferDone.store(0);
  r.DurationHours = 0;
  r.OldDays = 0;
  r.StartTime = 0;
  r.Window = StartWindowRecord{};
  r.PauseSeconds = 0;
  r.PauseDb = 0;
  r.MinFreeMb = 0;
  r.DeleteOldestWhenFull = 0;
  r.DeleteOldFolders = 0;
  r.Channels = 0;
  r.NewFileMinutes = 0;
  r.PauseOnSilence = 0;
  r.AutoMode = 0;
  r.LogFolder.clear();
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
