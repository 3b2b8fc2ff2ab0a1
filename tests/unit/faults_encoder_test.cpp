// The encoder's start on a log disk without room, with a fake disk and the fake
// encoder: no encoder is started that could only fail (each retry would leave
// one more empty file), the message names the day folder, and a free-space
// query that fails does not stop the recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "EncoderFolder.h"
#include "state/RecorderState.h"
#include "encoder/Encoder.h"
#include "platform/DiskSpace.h"
#include "platform/Seams.h"

namespace fs = std::filesystem;

namespace {

const std::string kFakeLame = std::string(QUILLOP_TEST_PROGRAM_DIR) + "/fake_lame";

class FakeDisk final : public platform::DiskSpace {
 public:
  std::int64_t AvailableBytes(const std::string& path) override {
    asked = path;
    return available;
  }
  std::int64_t available = 0;
  std::string asked;
};

struct RoomCase {
  const char* name;
  std::int64_t available;
  bool starts;
};

class EncoderDiskRoom : public ::testing::TestWithParam<RoomCase>, protected EncoderFolder {
 protected:
  EncoderDiskRoom() : EncoderFolder(&disk_) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpEncoder("quillop-room", kFakeLame));
    Record.BitRate = 8;
    SetFormat(1, 11025);  // 2204 bytes a buffer
  }
  void TearDown() override { TearDownEncoder(5000); }

  FakeDisk disk_;
};

TEST_P(EncoderDiskRoom, StartsOnlyWhereThereIsRoom) {
  const RoomCase& c = GetParam();
  disk_.available = c.available;
  const std::string day = root_ + "/audiolog/2024-03-07";
  EXPECT_EQ(StartEncoder(), c.starts ? kTrue : kFalse);
  EXPECT_EQ(disk_.asked, day + "/");
  EXPECT_EQ(EncodersRunning(), c.starts ? 1 : 0);
  if (c.starts) {
    EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0];
    return;
  }
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], "Can't write in folder " + day + ": No space left on device");
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Record.WritePipe, 0);
  EXPECT_EQ(Record.ReadPipe, 0);
  EXPECT_TRUE(fs::is_empty(day));
}

INSTANTIATE_TEST_SUITE_P(Room, EncoderDiskRoom,
                         ::testing::Values(RoomCase{"Full", 0, false}, RoomCase{"AFewBlocks", 16 * 1024, false},
                                           RoomCase{"JustEnough", 64 * 1024, true}, RoomCase{"QueryFailed", -1, true},
                                           RoomCase{"Plenty", 1LL << 40, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
