// The buffer pump: walks the ring of ten capture buffers from the one after the
// buffer serviced last, so done buffers are taken in the order they were
// recorded; each is copied out, handed straight back to the device and
// delivered to the sinks, which stop the pass when one of them fails.
#include "capture/Pump.h"

#include <algorithm>
#include <cstring>

#include "encoder/Encoder.h"
#include "fingerprint/FingerprintSink.h"
#include "loudness/LoudnessSink.h"
#include "platform/Seams.h"

BufferPump Pump;

namespace {

class PassGuard {
 public:
  explicit PassGuard(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
  ~PassGuard() {
    if (entered_) busy_ = false;
  }
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;
  bool Entered() const { return entered_; }

 private:
  bool& busy_;
  bool entered_;
};

}  // namespace

BufferPump::BufferPump() {
  fanOut_.Add(meter_);
  fanOut_.Add(silence_);
  // Loudness is measured while capturing, writing or not, before the encoder, whose
  // failure ends a block's delivery; fingerprints likewise, queued for a
  // low-priority thread of their own. (A benchmark build leaves both out, to
  // measure what they cost.)
#ifndef QUILLOP_BENCH_BARE
  fanOut_.Add(loudness::Sink());
  fanOut_.Add(fingerprint::Sink());
#endif
  fanOut_.Add(EncoderSink());
  fanOut_.Add(JournalSink());
}

AudioBlock BufferPump::NextBlock(const WaveHeader& header, bool afterFullRing, const platform::BufferMarks& marks) {
  AudioBlock block;
  block.format = {Record.WaveFormat.nSamplesPerSec, Record.WaveFormat.nChannels, Record.WaveFormat.nBlockAlign};
  // The sinks get the whole buffer of samples, as they always did.
  const auto count = std::min(Record.Samples.size(), static_cast<std::size_t>(std::max(0, Record.BufferBytes / 2)));
  block.samples = std::span<const std::int16_t>(Record.Samples.data(), count);
  block.firstFrame = streamFrames_;
  // Read before the buffer goes back to the device, which sets it anew.
  timeline_.Date(block, header.CapturedAt.load(), platform::RealNow(), platform::SteadyNow(), afterFullRing,
                 marks.streamBreak);
  block.title = marks.title;
  streamFrames_ += block.Frames();
  return block;
}

void BufferPump::Pass(CaptureView& view) {
  PassGuard guard(busy_);
  if (!guard.Entered()) return;

  platform::WaveInDevice& device = *platform::Current().waveIn;
  // A ring found full means the device had no free buffer: audio missing after
  // it, in this pass or the next, was lost to an overrun of the device.
  const bool full = std::all_of(Record.BufferHeaders.begin(), Record.BufferHeaders.end(),
                                [](const WaveHeader& h) { return (h.dwFlags.load() & kWaveHeaderDone) != 0; });
  const bool afterFullRing = full || lastPassFull_;
  lastPassFull_ = full;
  if (Record.WaveIn != streamDevice_) {
    timeline_.Restart();
    streamFrames_ = 0;
    fanOut_.Begin({Record.WaveFormat.nSamplesPerSec, Record.WaveFormat.nChannels, Record.WaveFormat.nBlockAlign});
  }
  streamDevice_ = Record.WaveIn;
  meter_.Attach(&view);
  silence_.Attach(&view);
  std::int32_t i = Record.LastBuffer;
  for (int step = 0; step < kBufferCount; ++step) {
    i = i + 1;
    if (i > kBufferCount || i < 1) i = 1;
    WaveHeader& header = Record.BufferHeaders[static_cast<std::size_t>(i - 1)];
    if ((header.dwFlags.load() & kWaveHeaderDone) == 0) continue;
    Record.LastBuffer = i;

    // A buffer done during capture is always full; the copy never runs past
    // either end, whatever the sizes say.
    const std::size_t bytes =
        std::min({static_cast<std::size_t>(std::max(0, Record.BufferBytes)),
                  Record.Samples.size() * sizeof(std::int16_t), static_cast<std::size_t>(header.dwBufferLength)});
    if (header.lpData != nullptr && bytes > 0) std::memcpy(Record.Samples.data(), header.lpData, bytes);
    const platform::BufferMarks marks = device.TakeMarks(Record.WaveIn, header);
    const AudioBlock block = NextBlock(header, afterFullRing, marks);

    Record.LastResult = device.AddBuffer(Record.WaveIn, header);
    if (Record.LastResult != platform::kNoError) {
      platform::ShowMessage("waveInAddBuffer failed");
      return;
    }
    if (!fanOut_.Deliver(block)) return;
  }
  Record.BufferDone.store(kFalse);
  // A buffer that completed after this pass looked at it has just had its signal
  // overwritten. When the device fills faster than real time (the backlog after
  // a hold-up) it may have filled every buffer by now, so no further signal would
  // ever come and capture would stop for good: keep the signal for the next tick.
  for (const WaveHeader& header : Record.BufferHeaders) {
    if ((header.dwFlags.load() & kWaveHeaderDone) != 0) {
      Record.BufferDone.store(kTrue);
      break;
    }
  }
}

void PumpBuffers(CaptureView& view) { Pump.Pass(view); }
