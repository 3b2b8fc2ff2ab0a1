// The clip library's reads: only day folders, recordings and the journal are
// opened, never through a link or as anything but a regular file; and a clip's
// bytes read from any offset are the bytes of its chunks in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"
#include "clip/ClipBytes.h"
#include "clip/FolderFiles.h"

namespace {

class ClipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("clipbytes");
    ASSERT_FALSE(root_.empty());
    log_ = root_ + "/audiolog/";
    std::filesystem::create_directories(log_ + "2026-12-20");
    std::filesystem::create_directories(root_ + "/elsewhere");
    std::ofstream(root_ + "/elsewhere/secret.mp3") << "not the log's";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_, log_;
};

TEST_F(ClipFiles, OnlyRealDayFoldersAndFilesOfTheirNamesAreOpened) {
  const std::string day = log_ + "2026-12-20/";
  std::ofstream(day + "14-25-00.mp3") << "0123456789";
  std::ofstream(day + "notes.txt") << "x";
  std::filesystem::create_symlink(root_ + "/elsewhere/secret.mp3", day + "14-30-00.mp3");
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", log_ + "2026-12-21");
  ASSERT_EQ(mkfifo((day + "14-35-00.mp3").c_str(), 0644), 0);
  const auto files = clip::FolderFiles::Open(log_);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->Days(), std::vector<std::string>{"2026-12-20"});
  EXPECT_TRUE(files->OpenFile("2026-12-20", "14-25-00.mp3").Valid());
  const struct {
    const char* day;
    const char* file;
  } refused[] = {
      {"2026-12-20", "14-30-00.mp3"},           // a link
      {"2026-12-20", "14-35-00.mp3"},           // a FIFO (and opening it does not wait)
      {"2026-12-20", "notes.txt"},              // not a recording's name
      {"2026-12-20", "../../elsewhere/secret.mp3"},
      {"2026-12-21", "secret.mp3"},             // a linked day folder
      {"..", "elsewhere/secret.mp3"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.day) + "/" + r.file);
    EXPECT_FALSE(files->OpenFile(r.day, r.file).Valid());
  }
  EXPECT_FALSE(files->OpenDay("2026-12-21").Valid());
}

TEST_F(ClipFiles, AClipsBytesComeFromAnyOffset) {
  std::ofstream(log_ + "2026-12-20/14-25-00.mp3") << "abcdefghijklmnopqrstuvwxyz";
  clip::Recording recording;
  recording.dayFolder = "2026-12-20";
  recording.file = "14-25-00.mp3";
  clip::ClipBytes bytes;
  bytes.chunks.push_back({{'<', '>'}});                 // made once
  bytes.chunks.push_back({{}, 1, &recording, 3, 10});   // "defghijklm"
  bytes.chunks.push_back({{'1', '2', '3'}, 4});         // made, repeated
  bytes.chunks.push_back({{}, 1, &recording, 20, 6});   // "uvwxyz"
  std::uint64_t at = 0;
  for (const clip::Chunk& chunk : bytes.chunks) {
    bytes.starts.push_back(at);
    at += chunk.Size();
  }
  const std::string whole = "<>defghijklm123123123123uvwxyz";
  ASSERT_EQ(bytes.Size(), whole.size());
  EXPECT_EQ(bytes.ChunkAt(0), 0u);
  EXPECT_EQ(bytes.ChunkAt(2), 1u);
  EXPECT_EQ(bytes.ChunkAt(23), 2u);
  EXPECT_EQ(bytes.ChunkAt(24), 3u);
  EXPECT_EQ(bytes.ChunkAt(whole.size()), bytes.chunks.size());

  const auto files = clip::FolderFiles::Open(log_);
  ASSERT_TRUE(files);
  clip::ClipReader reader(bytes, *files);
  // Every range, read in pieces of every size, is the clip's bytes there.
  for (std::size_t size = 1; size <= 8; ++size) {
    for (std::size_t from = 0; from < whole.size(); ++from) {
      std::string got;
      for (std::uint64_t offset = from; offset < whole.size();) {
        std::uint8_t buffer[8];
        const std::int64_t n = reader.Read(offset, buffer, size);
        ASSERT_GT(n, 0);
        got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
      }
      ASSERT_EQ(got, whole.substr(from)) << "from " << from << " in pieces of " << size;
    }
  }
  std::uint8_t buffer[4];
  EXPECT_EQ(reader.Read(whole.size(), buffer, sizeof buffer), 0);
  // A recording that shrank under the clip is an error, not short bytes.
  std::filesystem::resize_file(log_ + "2026-12-20/14-25-00.mp3", 22);
  clip::ClipReader again(bytes, *files);
  std::string error;
  EXPECT_EQ(again.Read(27, buffer, sizeof buffer, &error), -1);
  EXPECT_NE(error.find("changed"), std::string::npos) << error;
}

}  // namespace
