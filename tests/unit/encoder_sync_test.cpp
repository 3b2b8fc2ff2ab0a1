// The durability thread with a counting fake of the sync seam: the file being
// written is synced at every interval and its folder once, a completed file once
// more, and neither a stop nor a slow disk holds up the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FakeFileSync.h"
#include "encoder/SyncWorker.h"

using namespace std::chrono_literals;

namespace {

const std::string kFirst = "/log/2024-03-07/13-05-09.mp3";
const std::string kSecond = "/log/2024-03-07/13-10-00.mp3";

TEST(SyncWorker, FollowedFileIsSyncedAtEveryIntervalAndItsFolderOnce) {
  FakeFileSync sync;
  SyncWorker worker(sync, 20ms);
  worker.Follow(kFirst);
  ASSERT_TRUE(sync.WaitForFileSyncs(kFirst, 4));
  EXPECT_EQ(sync.Folders(), std::vector<std::string>{"/log/2024-03-07"});

  // The next file takes its place; the first gets its last sync once completed.
  worker.Follow(kSecond);
  ASSERT_TRUE(sync.WaitForFileSyncs(kSecond, 3));
  const int firstBefore = sync.FileSyncs(kFirst);
  worker.Completed(kFirst);
  ASSERT_TRUE(sync.WaitForFileSyncs(kFirst, firstBefore + 1));
  const int secondBefore = sync.FileSyncs(kSecond);
  worker.Completed(kSecond);
  ASSERT_TRUE(sync.WaitForFileSyncs(kSecond, secondBefore + 1));
  // Nothing is followed any more: over five intervals, no more syncs (beyond
  // a periodic one that may have been under way as the file completed).
  std::this_thread::sleep_for(100ms);
  const int secondAll = sync.FileSyncs(kSecond);
  EXPECT_LE(secondAll, secondBefore + 2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sync.FileSyncs(kSecond), secondAll);
  EXPECT_EQ(sync.FileSyncs(kFirst), firstBefore + 1);
  // One folder sync per new file, none again for its last sync.
  EXPECT_EQ(sync.Folders(), (std::vector<std::string>{"/log/2024-03-07", "/log/2024-03-07"}));
}

TEST(SyncWorker, FolderWaitsUntilTheFileIsThere) {
  FakeFileSync sync;
  SyncWorker worker(sync, 20ms);
  sync.SetMissing(kFirst);  // the encoder has not created it yet
  worker.Follow(kFirst);
  ASSERT_TRUE(sync.WaitForFileSyncs(kFirst, 3));
  EXPECT_TRUE(sync.Folders().empty());
  sync.SetMissing("");
  const int now = sync.FileSyncs(kFirst);
  ASSERT_TRUE(sync.WaitForFileSyncs(kFirst, now + 2));
  EXPECT_EQ(sync.Folders(), std::vector<std::string>{"/log/2024-03-07"});
}

TEST(SyncWorker, CompletedFileIsSyncedBeforeTheStopAndTheStopIsPrompt) {
  FakeFileSync sync;
  std::chrono::steady_clock::duration stopTook{};
  {
    SyncWorker worker(sync, 1h);  // no periodic sync within the test
    worker.Follow(kFirst);
    worker.Completed(kFirst);
    const auto before = std::chrono::steady_clock::now();
    worker.Stop();
    stopTook = std::chrono::steady_clock::now() - before;
    worker.Stop();  // a second stop does nothing
  }
  EXPECT_EQ(sync.FileSyncs(kFirst), 1);
  EXPECT_EQ(sync.Folders(), std::vector<std::string>{"/log/2024-03-07"});
  EXPECT_LT(stopTook, 5s);  // woken at once, not after the hour
}

TEST(SyncWorker, ASlowDiskNeverHoldsTheCaller) {
  FakeFileSync sync;
  SyncWorker worker(sync, 20ms);
  sync.Hold(true);  // every file sync now takes until released
  worker.Follow(kFirst);
  ASSERT_TRUE(sync.WaitForFileSyncs(kFirst, 1));
  // While the sync hangs, handing over paths returns at once.
  auto handOver = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) {
      worker.Follow(kSecond);
      worker.Completed(kFirst);
    }
  });
  EXPECT_EQ(handOver.wait_for(5s), std::future_status::ready);
  sync.Hold(false);
  handOver.wait();
  EXPECT_TRUE(sync.WaitForFileSyncs(kSecond, 1));
  worker.Stop();
}

}  // namespace
