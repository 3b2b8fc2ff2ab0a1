// The web's seal status of each day: checked on its own thread once for each state
// of a day's seal (never per page view), "checking" until then, and checked again
// when the manifest, the signature or the folder's files change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "seal/Manifest.h"
#include "seal/Sealer.h"
#include "web/SealStatus.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class WebSeals : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("web-seals");
    ASSERT_FALSE(root_.empty());
    log_ = root_ + "/audiolog/";
    for (const char* day : {"2026-12-18", "2026-12-19", "2026-12-20"}) {
      fs::create_directories(log_ + day);
      std::ofstream(log_ + day + "/10-00-00.mp3") << "audio of " << day;
    }
    ASSERT_EQ(seal::WriteNewKey(root_ + "/keys"), "");
    fs::copy_file(root_ + "/keys/quillop.pub", log_ + "quillop.pub");
    const auto key = seal::LoadSecretKey(root_ + "/keys/quillop.key");
    ASSERT_TRUE(key.value) << key.why;
    seal::Sealer sealer(log_, *key.value);
    for (const char* day : {"2026-12-18", "2026-12-19"}) ASSERT_TRUE(sealer.SealDay(day).Ok());
  }
  void TearDown() override { fs::remove_all(root_); }

  // The statuses once no day is being checked (at most 10 s).
  std::map<std::string, web::SealStatus::Day> Settled() {
    const std::vector<std::string> days = {"2026-12-18", "2026-12-19", "2026-12-20"};
    for (int i = 0; i < 1000; ++i) {
      auto status = seals_.Days(log_, days);
      bool checking = false;
      for (const auto& [day, s] : status) checking = checking || s.status == "checking";
      if (!checking) return status;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  std::string root_, log_;
  web::SealStatus seals_;
};

TEST_F(WebSeals, EachSealIsCheckedOnceForEachOfItsStates) {
  const auto first = seals_.Days(log_, {"2026-12-18", "2026-12-19", "2026-12-20"});
  EXPECT_EQ(first.at("2026-12-18").status, "checking");
  EXPECT_EQ(first.at("2026-12-20").status, "unsealed");  // nothing to check
  auto settled = Settled();
  EXPECT_EQ(settled.at("2026-12-18").status, "verified");
  EXPECT_EQ(settled.at("2026-12-19").status, "verified");
  EXPECT_EQ(settled.at("2026-12-20").status, "unsealed");
  for (int view = 0; view < 20; ++view) Settled();
  EXPECT_EQ(seals_.ChecksRun(), 2);

  // A file added changes the folder: that day alone is checked again.
  std::ofstream(log_ + "2026-12-19/10-05-00.mp3") << "added";
  settled = Settled();
  EXPECT_EQ(settled.at("2026-12-19").status, "extra");
  EXPECT_NE(settled.at("2026-12-19").text.find("10-05-00.mp3"), std::string::npos);
  EXPECT_EQ(seals_.ChecksRun(), 3);
  fs::remove(log_ + "2026-12-19/10-05-00.mp3");
  EXPECT_EQ(Settled().at("2026-12-19").status, "verified");
  EXPECT_EQ(seals_.ChecksRun(), 4);
  // A manifest edited is another state of its seal, and of the chain of the day after.
  std::string manifest = *seal::ReadSmallFile(log_ + "2026-12-18/SHA256SUMS");
  manifest[0] = manifest[0] == 'a' ? 'b' : 'a';
  std::this_thread::sleep_for(10ms);  // a modification time of its own
  std::ofstream(log_ + "2026-12-18/SHA256SUMS", std::ios::trunc) << manifest;
  settled = Settled();
  EXPECT_EQ(settled.at("2026-12-18").status, "altered");
  EXPECT_EQ(settled.at("2026-12-19").status, "chain-broken");
  EXPECT_EQ(seals_.ChecksRun(), 6);
}

}  // namespace
