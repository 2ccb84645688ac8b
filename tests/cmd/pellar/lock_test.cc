#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "lib/utils/instance_lock.h"
#include "testing/temp_dir.h"

namespace pellar::utils {
namespace {

using namespace std::chrono_literals;

TEST(InstanceLockTest, LiveLockKeepsOthersOutUntilTheTimeOut) {
  testing::TempDir dir;
  auto first = InstanceLock::Take(dir / ".lock", 0ms);
  ASSERT_TRUE(first) << first.error().message();
  // flock locks belong to the open file, so a second open in this process competes too.
  auto start = std::chrono::steady_clock::now();
  auto second = InstanceLock::Take(dir / ".lock", 300ms, 100ms);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorCode::kDeadlineExceeded));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // Released, the lock is free for the next at once.
  first->Release();
  EXPECT_TRUE(InstanceLock::Take(dir / ".lock", 0ms));
}

TEST(InstanceLockTest, LeftOverFileDoesNotStopAStart) {
  testing::TempDir dir;
  std::ofstream(dir / ".lock") << "left by a killed process";
  auto lock = InstanceLock::Take(dir / ".lock", 0ms);
  ASSERT_TRUE(lock);
  lock->Remove();
  EXPECT_FALSE(std::filesystem::exists(dir / ".lock"));
}

TEST(InstanceLockTest, LockOnAFileRemovedMeanwhileIsTakenAgainOnTheNewFile) {
  testing::TempDir dir;
  // Another instance holds the lock, then removes the file and ends while we wait.
  int held = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::thread releaser([&] {
    std::this_thread::sleep_for(150ms);  // the behaviour under test: a release during the wait
    ::unlink((dir / ".lock").c_str());
    ::close(held);
  });
  auto lock = InstanceLock::Take(dir / ".lock", 2s, 50ms);
  releaser.join();
  ASSERT_TRUE(lock);
  // The lock is on the file now at the path, so a third instance is kept out.
  EXPECT_TRUE(std::filesystem::exists(dir / ".lock"));
  EXPECT_FALSE(InstanceLock::Take(dir / ".lock", 0ms));
}

TEST(InstanceLockTest, MissingFolderFails) {
  testing::TempDir dir;
  EXPECT_FALSE(InstanceLock::Take(dir / "missing" / ".lock", 0ms));
}

}  // namespace
}  // namespace pellar::utils
