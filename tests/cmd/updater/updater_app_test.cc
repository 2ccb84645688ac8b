/*
 * Tests the updater program's run against a temporary app folder and data folder. The fixture
 * writes an old program and bundle list, builds a stored, signed release archive, and marks it for
 * installation through the updater library. ScriptedView stands in for the window: it records each
 * progress, error and failure in order and answers errors through a callback each test sets.
 * Holding the data folder's lock plays a Pellar that is still running. Each test then checks the
 * outcome, the last text shown, the app's files, the marker, the attempts record and that the lock
 * is free again.
 */
#include "cmd/updater/updater_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "fakes/release_service.h"
#include "lib/archive/archive.h"
#include "lib/openssl/ed25519.h"
#include "testing/temp_dir.h"
#include "updater/updater.h"

namespace pellar::updaterapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using archive::Entry;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte through stream iterators; a missing file gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void Write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Records what is shown; "OK" does what the test says.
class ScriptedView final : public View {
 public:
  // The default answer false is what ends the closing-window test with kClosed at the first error.
  std::function<bool(const std::string&)> on_error = [](const std::string&) { return false; };
  std::vector<std::string> shown;  // "progress v/m" or the error's text, in order

  void ShowProgress(int64_t value, int64_t max) override {
    shown.push_back("progress " + std::to_string(value) + "/" + std::to_string(max));
    // Once true it stays true, so any step past its maximum is caught, not only the last.
    max_exceeded = max_exceeded || value > max;
  }
  bool ShowError(const std::string& text) override {
    shown.push_back(text);
    return on_error(text);
  }
  void ShowFailure(const std::string& text) override { shown.push_back("failure " + text); }
  bool max_exceeded = false;
};

class UpdaterAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_dir_);
    fs::create_directories(data_dir_ / "updates");
    Write(app_dir_ / "pellar", "old program");
    Write(app_dir_ / "app.bundle", "pellar\n");
    // A signed release archive of some size, so that it is read in many pieces.
    const fs::path made = data_dir_ / "updates" / "p.7z";
    // Entries are stored uncompressed, so this alone makes the archive over 300000 bytes and its
    // progress many steps.
    std::string big(300000, 'x');
    ASSERT_TRUE(archive::Write7z(made,
                                 {{"pellar", Entry::Kind::kFile, "new program", 0755},
                                  {"big", Entry::Kind::kFile, big},
                                  {"app.bundle", Entry::Kind::kFile, "pellar\nbig\n"}},
                                 {.store = true}));
    // The signing helper returns hex; unhexed, its bytes go in the signature file the updater
    // checks the archive against.
    Write(updater::SignaturePath(made), *openssl::Unhex(fakes::SignReleaseArchive(Read(made))));
    archive_ = made;
  }

  void Mark() { ASSERT_TRUE(MakeUpdater().CreateDotUpdateFile(archive_)); }
  updater::Updater MakeUpdater() const {
    return updater::Updater({.data_dir = data_dir_, .app_binary_path = app_dir_ / "pellar"});
  }
  // With a zero lock time-out, a held lock is met at once by the "app is running" error instead of
  // being waited out.
  Options MakeOptions() const {
    return {.config = {.app_name = "Pellar",
                       .data_dir = data_dir_.string(),
                       .bin_path = (app_dir_ / "pellar").string()},
            .public_key = fakes::TestReleasePublicKey(),
            .lock_timeout = 0ms,
            .lock_interval = 10ms};
  }
  bool LockIsFree() const {
    auto lock = utils::InstanceLock::Take(data_dir_ / ".lock", 0ms);
    // Releasing here keeps the check from itself holding the lock the next run needs.
    if (lock) lock->Release();  // a lock is otherwise kept until the process ends
    return lock.has_value();
  }

  testing::TempDir dir_;
  fs::path app_dir_ = dir_ / "app";
  fs::path data_dir_ = dir_ / "data";
  fs::path archive_;
};

TEST_F(UpdaterAppTest, WaitsForTheRunningAppThenInstallsOnOk) {
  Mark();
  auto held = utils::InstanceLock::Take(data_dir_ / ".lock", 0ms);
  ASSERT_TRUE(held);
  ScriptedView view;
  view.on_error = [&](const std::string&) {
    EXPECT_EQ(Read(app_dir_ / "pellar"), "old program");  // nothing changed meanwhile
    held->Release();                                      // the app has ended
    return true;
  };
  // Taken before the run, because a successful install removes the archive.
  const std::string size = std::to_string(fs::file_size(archive_));
  UpdaterApp app(MakeOptions(), view);
  EXPECT_EQ(app.Run(), UpdaterApp::Outcome::kInstalled);
  ASSERT_FALSE(view.shown.empty());
  EXPECT_EQ(view.shown.front(),
            "Could not start update, Pellar app is running, please close the app and press OK");
  // For an archive of N bytes the last thing shown must be exactly "progress N/N".
  const std::string full = "progress " + size + "/" + size;
  EXPECT_EQ(view.shown.back(), full);  // the maximum reached, never passed
  EXPECT_FALSE(view.max_exceeded);
  EXPECT_EQ(Read(app_dir_ / "pellar"), "new program");
  EXPECT_FALSE(fs::exists(MakeUpdater().marker_path()));
  EXPECT_FALSE(fs::exists(archive_)) << "installed: its archive goes";
  EXPECT_TRUE(LockIsFree());
}

// A failed attempt is shown and ends the run, nothing waited for: the caller starts the
// application again as it was, and the try is recorded for its start.
TEST_F(UpdaterAppTest, AFailedAttemptIsShownAndEndsTheRun) {
  struct Case {
    const char* what;
    bool marked;
    bool broken_archive;
    const char* shown;
  };
  const Case cases[] = {
      {"no marker", false, false, "failure Could not read update file\nPellar starts again"},
      {"an archive that does not install", true, true, "failure could not replace bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case starts unmarked, so "no marker" must come first and the second case marks afresh.
    fs::remove(MakeUpdater().marker_path(), ec);
    if (c.broken_archive) {
      // A path leading out of the app folder, re-signed below so the archive passes the signature
      // check and fails only when installed.
      ASSERT_TRUE(archive::Write7z(archive_, {{"../escaped", Entry::Kind::kFile, "x"}}));
      Write(updater::SignaturePath(archive_),
            *openssl::Unhex(fakes::SignReleaseArchive(Read(archive_))));
    }
    if (c.marked) Mark();
    ScriptedView view;
    view.on_error = [](const std::string& text) {
      ADD_FAILURE() << "waited for OK: " << text;
      return false;
    };
    UpdaterApp app(MakeOptions(), view);
    EXPECT_EQ(app.Run(), UpdaterApp::Outcome::kFailed);
    ASSERT_FALSE(view.shown.empty());
    // rfind at position 0 checks that the last text starts with the expected one.
    EXPECT_EQ(view.shown.back().rfind(c.shown, 0), 0u) << view.shown.back();
    EXPECT_EQ(Read(app_dir_ / "pellar"), "old program");
    EXPECT_TRUE(LockIsFree());
    auto attempts = updater::ReadAttempts(data_dir_ / "updates" / updater::kAttemptsName);
    // A try is recorded only when a marked archive was actually attempted; the unmarked case
    // leaves no record.
    EXPECT_EQ(attempts.has_value(), c.marked);
    if (attempts) {
      EXPECT_EQ(attempts->tries, 1);
      EXPECT_NE(attempts->error.find("could not replace bundle"), std::string::npos);
    }
  }
}

TEST_F(UpdaterAppTest, ClosingTheWindowWhileTheAppRunsEndsWithoutInstalling) {
  Mark();
  auto held = utils::InstanceLock::Take(data_dir_ / ".lock", 0ms);
  ASSERT_TRUE(held);
  ScriptedView view;  // closes the window at the first error
  UpdaterApp app(MakeOptions(), view);
  EXPECT_EQ(app.Run(), UpdaterApp::Outcome::kClosed);
  ASSERT_FALSE(view.shown.empty());
  EXPECT_NE(view.shown.back().find("Could not start update, Pellar app is running"),
            std::string::npos)
      << view.shown.back();
  EXPECT_EQ(Read(app_dir_ / "pellar"), "old program");
  // Closing leaves the marker, so the release is still handed over at a later start.
  EXPECT_TRUE(fs::exists(MakeUpdater().marker_path()));
  held->Release();
  EXPECT_TRUE(LockIsFree());
}

}  // namespace
}  // namespace pellar::updaterapp
