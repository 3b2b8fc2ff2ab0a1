// The frames the clip cutter makes itself: a silent frame and the Info frame, each a
// valid frame of the recording's stream, and nothing for an index without audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "clip/Mp3Frames.h"

namespace {

clip::Mp3Index IndexLike(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  clip::Mp3Index index;
  const std::uint8_t header[4] = {0xFF, b1, b2, b3};
  const clip::FrameHeader parsed = clip::ParseFrameHeader(header).value();
  index.ok = true;
  std::memcpy(index.header, header, 4);
  index.format = {parsed.sampleRate, parsed.channels, parsed.bitRate};
  index.samplesPerFrame = parsed.samplesPerFrame;
  index.version = parsed.version;
  index.frames.push_back({0, static_cast<std::uint32_t>(parsed.size)});
  return index;
}

TEST(Mp3Frames, MadeFramesFollowTheStream) {
  const struct {
    const char* name;
    clip::Mp3Index like;
  } cases[] = {
      {"MPEG-1 44100 Hz joint stereo 128 kbit/s, CRC", IndexLike(0xFA, 0x90, 0x64)},
      // 24 bytes a frame: the Info frame needs a higher bit rate to hold its tag.
      {"MPEG-2 24000 Hz mono 8 kbit/s", IndexLike(0xF3, 0x14, 0xC4)},
      {"MPEG-2.5 8000 Hz mono 8 kbit/s", IndexLike(0xE3, 0x18, 0xC0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> silent = SilentFrame(c.like);
    const auto header = clip::ParseFrameHeader(silent.data());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(static_cast<std::size_t>(header->size), silent.size());
    EXPECT_FALSE(header->crc);
    EXPECT_EQ((clip::Mp3Format{header->sampleRate, header->channels, header->bitRate}), c.like.format);
    EXPECT_EQ(silent[3] & 0x30, 0);  // no mode extension
    EXPECT_TRUE(std::all_of(silent.begin() + 4, silent.end(), [](std::uint8_t b) { return b == 0; }));

    clip::StreamFacts facts;
    facts.frames = 3;
    facts.bytes = 1252;
    facts.delay = 2281;
    facts.padding = 1105;
    const std::vector<std::uint8_t> info = InfoFrame(c.like, facts);
    const auto infoHeader = clip::ParseFrameHeader(info.data());
    ASSERT_TRUE(infoHeader.has_value());
    EXPECT_EQ(static_cast<std::size_t>(infoHeader->size), info.size());
    EXPECT_EQ(infoHeader->sampleRate, c.like.format.sampleRate);
    EXPECT_EQ(infoHeader->channels, c.like.format.channels);
    const std::size_t tag = 4 + static_cast<std::size_t>(infoHeader->sideInfoSize);
    ASSERT_GE(info.size(), tag + 156);
    EXPECT_EQ(std::string(info.begin() + static_cast<std::ptrdiff_t>(tag),
                          info.begin() + static_cast<std::ptrdiff_t>(tag) + 4),
              "Info");
    EXPECT_EQ(info[tag + 11], 3);  // the frame count, big-endian
    // The LAME extension after the quality field: delay and padding in 12 bits
    // each, and the CRC of every byte of the frame before it.
    const std::uint8_t* lame = info.data() + tag + 120;
    EXPECT_EQ(std::string(lame, lame + 4), "LAME");
    EXPECT_EQ((lame[21] << 4) | (lame[22] >> 4), 2281);
    EXPECT_EQ(((lame[22] & 0x0F) << 8) | lame[23], 1105);
    const std::size_t covered = tag + 120 + 34;
    EXPECT_EQ((lame[34] << 8) | lame[35], clip::Crc16(info.data(), covered));
  }
}

// An index of a file without audio has no header to follow: no frame, rather than
// one made from the zero bytes.
TEST(Mp3Frames, AnIndexWithoutAudioMakesNoFrame) {
  const clip::Mp3Index empty;
  EXPECT_TRUE(SilentFrame(empty).empty());
  EXPECT_TRUE(InfoFrame(empty, clip::StreamFacts{}).empty());
}

}  // namespace

// The LAME extension's CRC is CRC-16/ARC: its check value.
TEST(Mp3Frames, TheTagCrcIsCrc16Arc) {
  const std::string check = "123456789";
  EXPECT_EQ(clip::Crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xBB3D);
}
