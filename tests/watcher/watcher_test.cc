#include "watcher/watcher.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/thread/mutex.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::watcher {
namespace {

namespace fs = std::filesystem;
using library::UploadItemPriorityWatched;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "A";
    fs::create_directories(root_ / "sub");
    watcher_ = std::make_unique<Watcher>(WatcherOptions{
        .watch_folders =
            [this] {
              thread::MutexLock lock(mu_);
              return settings_;
            },
        .add_files =
            [this](const std::vector<std::string>& paths, library::UploadItemPriority priority) {
              thread::MutexLock lock(mu_);
              EXPECT_EQ(priority, UploadItemPriorityWatched);
              for (const auto& p : paths) queued_.push_back(p);
              changed_.NotifyAll();
            },
        .bus = &bus_});
  }

  // The receiver handles the event on its own thread: waits until `expect` paths are watched.
  void Configure(bool enabled, std::vector<std::string> folders, size_t expect) {
    {
      thread::MutexLock lock(mu_);
      settings_ = {.enabled = enabled, .folders = std::move(folders)};
    }
    bus_.Publish(bus::BusSettingsChanged);
    WaitWatched(expect);
  }
  void WaitWatched(size_t count) {
    EXPECT_TRUE(pellar::testing::Eventually([&] { return watcher_->Watched().size() == count; },
                                            std::chrono::minutes(1)))
        << watcher_->Watched().size() << " folders watched";
  }

  // Waits until `path` has been queued (a minute at most); every path queued so far.
  std::vector<std::string> WaitQueued(const fs::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    thread::MutexLock lock(mu_);
    while (!QueuedLocked(path) && changed_.WaitUntil(mu_, until)) {
    }
    EXPECT_TRUE(QueuedLocked(path)) << path << " was never queued";
    return queued_;
  }
  // A tree is listed as watched before the watches of its folders are all in place: writes
  // files into `folder` until one is queued. Their names are the markers' own.
  void AwaitWatching(const fs::path& folder) {
    for (int i = 0;; ++i) {
      const fs::path probe = folder / ("zz-marker-probe-" + std::to_string(i));
      testing::WriteFile(probe, "p");
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      thread::MutexLock lock(mu_);
      while (!QueuedLocked(probe) && changed_.WaitUntil(mu_, until)) {
      }
      if (QueuedLocked(probe)) return;
    }
  }
  bool QueuedLocked(const fs::path& path) REQUIRES(mu_) {
    return std::ranges::count(queued_, path.string()) > 0;
  }
  // Writes a file whose name comes last, then waits for it: every earlier change of the same
  // folder has been handled by then.
  std::vector<std::string> Settle(const fs::path& folder) {
    const fs::path marker = folder / ("zz-marker-" + std::to_string(markers_++));
    testing::WriteFile(marker, "m");
    auto queued = WaitQueued(marker);
    std::erase_if(queued, [](const std::string& p) { return p.find("zz-marker-") != p.npos; });
    return queued;
  }

  testing::TempDir dir_;
  fs::path root_;
  bus::Bus bus_;
  thread::Mutex mu_;
  thread::CondVar changed_;
  settings::WatchFolders settings_ GUARDED_BY(mu_);
  std::vector<std::string> queued_ GUARDED_BY(mu_);
  int markers_ = 0;
  std::unique_ptr<Watcher> watcher_;
};

TEST_F(WatcherTest, CopiedFilesAndCreatedOrMovedFoldersAreQueuedOnce) {
  testing::WriteFile(root_ / "old.flac", "old");
  // Nothing is watched before the first settings change.
  EXPECT_TRUE(watcher_->Watched().empty());
  Configure(true, {root_.string()}, 1);
  EXPECT_EQ(watcher_->Watched(), std::vector<std::string>{root_.string()});
  AwaitWatching(root_);
  AwaitWatching(root_ / "sub");

  testing::WriteFile(root_ / "new.flac", std::string(100000, 'x'));
  testing::WriteFile(root_ / "sub" / "deep.flac", "deep");
  testing::WriteFile(root_ / "old.flac", "changed");  // a change of a file: nothing
  Settle(root_ / "sub");
  EXPECT_EQ(Settle(root_), (std::vector<std::string>{(root_ / "new.flac").string(),
                                                     (root_ / "sub" / "deep.flac").string()}));

  // A created folder is queued and watched; what appears in it afterwards is queued too.
  fs::create_directory(root_ / "B");
  WaitQueued(root_ / "B");
  testing::WriteFile(root_ / "B" / "in-b.flac", "b");
  WaitQueued(root_ / "B" / "in-b.flac");
  EXPECT_EQ(watcher_->Watched(),
            (std::vector<std::string>{root_.string(), (root_ / "B").string()}));

  // A folder moved in whole.
  fs::create_directories(dir_ / "outside" / "Album");
  testing::WriteFile(dir_ / "outside" / "Album" / "01.flac", "1");
  fs::rename(dir_ / "outside" / "Album", root_ / "Album");
  WaitQueued(root_ / "Album");
  testing::WriteFile(root_ / "Album" / "02.flac", "2");
  WaitQueued(root_ / "Album" / "02.flac");

  // Each path was queued once.
  thread::MutexLock lock(mu_);
  std::set<std::string> unique(queued_.begin(), queued_.end());
  EXPECT_EQ(unique.size(), queued_.size());
}

TEST_F(WatcherTest, AFileIsQueuedOnceItsWriterClosesIt) {
  Configure(true, {root_.string()}, 1);
  AwaitWatching(root_);
  const fs::path file = root_ / "being-copied.flac";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(100000, 'x') << std::flush;
    EXPECT_EQ(Settle(root_), std::vector<std::string>{}) << "queued while still being written";
    out << std::string(100000, 'y') << std::flush;
    EXPECT_EQ(Settle(root_), std::vector<std::string>{});
  }
  WaitQueued(file);
  EXPECT_EQ(Settle(root_), std::vector<std::string>{file.string()});
}

TEST_F(WatcherTest, RemovedFoldersAndLinks) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", root_ / "link");
  const fs::path other = dir_ / "Other";
  fs::create_directories(other);
  Configure(true, {(dir_ / "missing").string(), root_.string(), other.string()}, 2);
  EXPECT_EQ(watcher_->Watched(), (std::vector<std::string>{root_.string(), other.string()}));
  AwaitWatching(root_);
  AwaitWatching(other);

  // The linked folder is not followed.
  testing::WriteFile(dir_ / "elsewhere" / "x.flac", "x");
  EXPECT_EQ(Settle(root_), std::vector<std::string>{});

  // A folder created while watching loses its notifier when removed, and gets one again.
  fs::create_directory(root_ / "B");
  WaitQueued(root_ / "B");
  fs::remove(root_ / "B");
  Settle(root_);
  EXPECT_EQ(watcher_->Watched(), (std::vector<std::string>{root_.string(), other.string()}));
  fs::create_directory(root_ / "B");
  Settle(root_);
  WaitWatched(3);

  // A sub-folder that was there from the start has no notifier of its own.
  fs::remove_all(root_ / "sub");
  Settle(root_);
  EXPECT_EQ(watcher_->Watched().size(), 3u);

  // A watched root that goes away is forgotten; the other roots go on.
  fs::remove_all(root_);
  WaitWatched(1);
  EXPECT_EQ(watcher_->Watched(), std::vector<std::string>{other.string()});
  testing::WriteFile(other / "still.flac", "s");
  WaitQueued(other / "still.flac");
}

TEST_F(WatcherTest, SwitchingOffAndOnWatchesAfresh) {
  Configure(true, {root_.string()}, 1);
  Configure(false, {root_.string()}, 0);
  Configure(true, {root_.string()}, 1);
  EXPECT_EQ(watcher_->Watched(), std::vector<std::string>{root_.string()});
  AwaitWatching(root_ / "sub");
  testing::WriteFile(root_ / "sub" / "again.flac", "a");
  WaitQueued(root_ / "sub" / "again.flac");
}

}  // namespace
}  // namespace pellar::watcher
