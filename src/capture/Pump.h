// The buffer pump, the capture stream's input: services every completed capture
// buffer in ring order, hands it straight back to the device and delivers it,
// dated on the stream's timeline, as a block to the fan-out of sinks: the meter,
// the silence detector, the encoder (while writing) and the recordings' journal.
#pragma once

#include <cstdint>

#include "audio/FanOut.h"
#include "capture/CaptureTimeline.h"
#include "capture/Meter.h"
#include "platform/WaveIn.h"

class CaptureView;

class BufferPump {
 public:
  BufferPump();
  // One pass over the ring (PumpBuffers).
  void Pass(CaptureView& view);
  // Where a new consumer of the capture stream is added.
  AudioFanOut& FanOut() { return fanOut_; }

 private:
  AudioBlock NextBlock(const WaveHeader& header, bool afterFullRing, const platform::BufferMarks& marks);

  AudioFanOut fanOut_;
  MeterSink meter_;
  SilenceSink silence_{meter_};
  // Keeps the pump from being entered again while a pass is still running (for
  // instance from an event loop that runs while a message is on screen).
  bool busy_ = false;
  // The ring was found full in the last pass: the device had no free buffer.
  bool lastPassFull_ = false;
  // The stream's timeline and frame count, kept while capture runs, writing or
  // not; a device opened anew starts a new stream.
  CaptureTimeline timeline_;
  std::int32_t streamDevice_ = 0;
  std::int64_t streamFrames_ = 0;
};

// The one instance, for the tick.
extern BufferPump Pump;

void PumpBuffers(CaptureView& view);
