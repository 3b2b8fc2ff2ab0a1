// The capture path's one currency: a block of audio as the capture input hands
// it to every consumer (the meter, the silence detector, the encoder, the
// journal, and whatever is added beside them), and the interface of such a
// consumer. A block knows its format, where it stands on its stream (the index
// of its first frame, counted from the stream's start), when that first frame
// was captured, and any audio known to be missing just before it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "state/CaptureTime.h"

struct AudioFormat {
  std::uint32_t rate = 0;  // frames per second
  std::uint16_t channels = 0;
  std::uint16_t frameBytes = 0;  // bytes of one frame of 16-bit samples
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Audio missing from the stream: `frames` frames, which were missing
// `backFrames` frames before the block that tells of them (a loss is known only
// once the blocks after it have stayed late). `overrun`: the ring of capture
// buffers was full where it came, so the device had nowhere to put them.
// `stream`: a stream input said its audio stopped there (its server closed,
// refused or stalled), which outranks both.
struct AudioLoss {
  std::int64_t frames = 0;
  std::int64_t backFrames = 0;
  bool overrun = false;
  bool stream = false;
};

struct AudioBlock {
  AudioFormat format;
  std::int64_t firstFrame = 0;
  CaptureTime capturedAt;  // of the first frame; unknown: then the clock at the pump dated it
  // Of the frame after the last: where the stream's next block begins, to the
  // nanosecond (the timeline is continuous), unless audio went missing between.
  CaptureTime endsAt;
  // The stream's timeline is past its first second, whose readings it needs to
  // date anything closely; a recording that opens the stream waits for that.
  bool settled = true;
  AudioLoss lossBefore;
  std::span<const std::int16_t> samples;  // interleaved, little-endian 16-bit
  // A stream input's title that is in force from this block on (empty: no news);
  // valid for the delivery only.
  std::string_view title;

  std::int64_t Frames() const {
    return format.channels > 0 ? static_cast<std::int64_t>(samples.size()) / format.channels : 0;
  }
  std::int32_t Bytes() const { return static_cast<std::int32_t>(samples.size_bytes()); }
};

// A consumer of the capture stream. Take must never block the capture path: a
// sink that may be slow sits behind a QueuedSink (audio/FanOut.h).
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // A stream begins (a device was opened): frame indexes count from 0 again.
  virtual void Begin(const AudioFormat& /*format*/) {}
  // Audio known to be missing before the next block; said before that block.
  virtual void Gap(const AudioLoss& /*loss*/) {}
  // One block. False when the sink failed in a way that ends this delivery:
  // the sinks after it do not get the block.
  virtual bool Take(const AudioBlock& block) = 0;
  // The stream has ended (the device is being closed).
  virtual void End() {}
};
