// MPEG audio Layer III frames as the clip cutter needs them: where each frame of a
// file lies, the file's format and its encoder delay, and the frames the cutter
// makes itself (a silent frame, the Info frame that gives players the length and
// the samples to trim).
// Frame headers are read here rather than through a decoder library because the
// cutter copies frames byte for byte and needs their exact offsets, including the
// encoder's own Info frame, which decoders hide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clip {

struct FrameHeader {
  int version = 0;  // 1 (MPEG-1), 2 (MPEG-2) or 25 (MPEG-2.5)
  bool crc = false;
  int bitRate = 0;  // kbit/s
  int sampleRate = 0;
  bool padding = false;
  int channels = 0;
  int size = 0;  // bytes, the header included
  int samplesPerFrame = 0;
  int sideInfoSize = 0;
};
// The header at p (4 bytes); nothing unless it is a valid Layer III header.
std::optional<FrameHeader> ParseFrameHeader(const std::uint8_t* p);

struct Mp3Format {
  int sampleRate = 0;
  int channels = 0;
  int bitRate = 0;
  friend bool operator==(const Mp3Format&, const Mp3Format&) = default;
};
std::string FormatText(const Mp3Format& format);  // "44100 Hz stereo 128 kbit/s"

struct Mp3Index {
  bool ok = false;  // false: unreadable, or no audio frame in it
  std::string error;
  struct Frame {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    // The frame's main_data_begin: how many bytes of the frames before it it takes
    // its data from (0: it decodes on its own).
    std::uint16_t reservoir = 0;
  };
  std::vector<Frame> frames;    // the audio frames, the encoder's Info frame left out
  // Damaged stretches between frames: `frames` frames' worth of bytes were
  // skipped right before frame `beforeFrame` (estimated from the bytes skipped and
  // the frames' mean size), so that the audio after them keeps its place.
  struct Hole {
    std::size_t beforeFrame = 0;
    std::uint32_t frames = 0;
  };
  std::vector<Hole> holes;
  // Bytes after the last whole frame that begin a frame of the stream but end
  // before it does: a frame still being written, or cut off when the encoder died.
  std::uint64_t partialTail = 0;
  Mp3Format format;             // of the first audio frame
  std::uint8_t header[4] = {};  // the first audio frame's header, a template for made frames
  // The album and comment texts of the file's ID3v2 tag (Latin-1 bytes), where it
  // has them in Latin-1: a clip carries its recordings' station texts on.
  std::string album;
  std::string comment;
  int samplesPerFrame = 0;
  int version = 0;
  // Samples the encoder put before the first input sample and after the last
  // (its Info frame's figures), or nothing when the file does not say.
  std::optional<int> encoderDelay;
  std::optional<int> encoderPadding;
  std::vector<std::string> notes;  // damaged stretches that were skipped
  // Where the scan stopped after its last whole frame, and how many notes it had
  // made by then: a file that grows is scanned on from there.
  std::uint64_t scannedTo = 0;
  std::size_t notesScanned = 0;

  // Decoded samples before the first input sample (the encoder's delay and the
  // decoder's own 529); a lame-made file without the figures is assumed to use 576.
  int LeadSamples() const { return encoderDelay.value_or(576) + 529; }
  // Input samples the file holds, the damaged stretches counted at their estimated length.
  std::int64_t DecodedSamples() const;
  std::int64_t MissingFrames() const;
  double FrameSeconds() const { return format.sampleRate > 0 ? double(samplesPerFrame) / format.sampleRate : 0; }
};
// Indexes a file: skips ID3v2 and ID3v1 tags, takes the first frame as the Info
// frame when it is one, and steps over damaged bytes (each with a note) to the next
// place where two valid frames follow one another.
// The file is read a bounded window at a time, never held whole.
// `name` is for the notes; the descriptor stays open.
Mp3Index ScanMp3(int fd, const std::string& name);
// The same for a path (not through a symbolic link at its end).
Mp3Index ScanMp3(const std::string& path);
// The index of a file that has grown since `before` was made of it: before's
// frames and the ones after them. Only for a file whose bytes up to
// before.scannedTo are unchanged (a file being written); the caller checks.
Mp3Index ScanMp3Growth(int fd, const std::string& name, const Mp3Index& before);

// A frame of the index's format (without CRC, no padding) that decodes to silence;
// empty for an index without an audio frame, which gives no format to follow.
std::vector<std::uint8_t> SilentFrame(const Mp3Index& like);
// What an Info frame says of the stream that follows it.
struct StreamFacts {
  std::uint32_t frames = 0;  // audio frames after the Info frame
  std::uint64_t bytes = 0;   // their bytes
  // For each percent of the frames, where in the stream (in 256ths of its
  // bytes, the Info frame included) that frame begins.
  std::uint8_t seek[100] = {};
  bool constantBitRate = true;
  // Decoded samples that players drop at the start (besides the decoder's own
  // 529) and at the end: the LAME extension's encoder delay and padding, 0-4095.
  int delay = 0;
  int padding = 0;
};
// An Info frame ("Info" for a constant bit rate, "Xing" otherwise) with frame
// count, byte count, seek table and the LAME extension (delay, padding, the
// stream's length and the tag's CRC), which ffmpeg, mpg123 and sox read to trim
// the same samples; empty, as SilentFrame, for an index without an audio frame.
std::vector<std::uint8_t> InfoFrame(const Mp3Index& like, const StreamFacts& facts);
// The CRC-16 of the LAME extension (polynomial 0x8005, reflected, from 0).
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);

// An ID3v2.3 tag with the given text frames ("TALB", "TIT2", ...) and a comment.
std::vector<std::uint8_t> Id3Tag(const std::vector<std::pair<std::string, std::string>>& textFrames,
                                 const std::string& comment);

}  // namespace clip
