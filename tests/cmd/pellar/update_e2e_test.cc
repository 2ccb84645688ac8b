// Self-update of the real executable, end to end: a running Pellar finds a newer release at
// the release service's stand-in and downloads it; at its next start it hands the release to
// its updater program, which installs it into the application's folder and starts the new
// version from there.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/version.h"
#include "cmd/pellar/interface.h"
#include "fakes/release_service.h"
#include "lib/archive/archive.h"
#include "lib/semver/version.h"
#include "rpc/ws_client.h"
#include "testing/http_get.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::PellarProcess;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  std::error_code ec;
  bytes.resize(fs::file_size(path, ec));  // in one read: the programs are large
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// A link when the file system allows it: the programs are large.
void Place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

// A folder as the build leaves Pellar in it: the program, the shell and the list of the
// application's files that the build writes, beside the build's own files.
void ShapeAsBuilt(const fs::path& folder, const fs::path& program, std::string_view objects) {
  const fs::path built = fs::path(PELLAR_EXE).parent_path();
  fs::create_directories(folder / "CMakeFiles/pellar.dir");
  Place(program, folder / "pellar");
  Place(built / "electron.exe", folder / "electron.exe");
  fs::copy_file(built / "app.bundle", folder / "app.bundle");
  std::ofstream(folder / "CMakeFiles/pellar.dir/main.cc.o") << objects;
  std::ofstream(folder / "cmake_install.cmake") << objects;
}

// Reads pushes, those passed by replies included, until "update.status" says `status`; false
// when none says it within the read time-out.
bool WaitForUpdateStatus(testing::Interface& ui, const std::string& status) {
  for (;;) {
    json push = ui.WaitPush("update.status");
    if (push.is_null()) return false;
    if (push.value("data", "") == status) return true;
  }
}

// The interface of the shell's start; reads wait long, as an install runs meanwhile.
std::unique_ptr<testing::Interface> ConnectLongReads(const testing::ShellStart& shell) {
  return testing::Interface::Connect(shell, 120s);
}

// A first start of `pellar`, until its periodic check has downloaded the release; `also` sees
// the interface and the shell then. The start ends as the user ends it.
void DownloadOnce(
    PellarProcess& pellar,
    const std::function<void(testing::Interface&, const testing::ShellStart&)>& also = nullptr) {
  const pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  {
    auto connected = ConnectLongReads(*shell);
    ASSERT_TRUE(connected);
    testing::Interface& ui = *connected;
    EXPECT_EQ(ui.Call("app.info")["data"]["version"], kVersion);
    ASSERT_TRUE(WaitForUpdateStatus(ui, "downloaded")) << pellar.Stderr();
    if (also) also(ui, *shell);
  }
  ::kill(shell->pid, SIGTERM);
  ASSERT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
}

TEST(UpdateE2ETest, ARunningPellarUpdatesItselfFromTheReleaseService) {
  testing::TempDir home;
  auto releases = fakes::ReleaseService::Start();
  ASSERT_TRUE(releases) << releases.error().message();

  // The installed application, where the build left it.
  const fs::path app = home / "app";
  ShapeAsBuilt(app, PELLAR_EXE, "this build's");

  // The next release: Pellar built again saying it is the next version, published from its
  // build's folder as the stand-ins publish one.
  const std::string next = PELLAR_NEXT_VERSION;
  semver::Version running, newer;
  running.Parse(kVersion);
  newer.Parse(next);
  ASSERT_GT(newer.Compare(running), 0);
  ShapeAsBuilt(home / "next", PELLAR_NEXT_EXE, "the next build's");
  auto release = fakes::ReleaseArchiveOf(home / "next");
  ASSERT_TRUE(release) << release.error().message();
  (*releases)->Publish(next, std::move(*release), {.file_name = "pellar-" + next + ".7z"});
  fs::remove_all(home / "next");

  PellarProcess pellar(
      home.path(), app / "pellar",
      {"PELLAR_RELEASE_SERVICE_URL=" + (*releases)->url(),
       std::string("PELLAR_UPDATE_PUBLIC_KEY=") + std::string(fakes::kTestReleasePublicKeyHex)});
  const fs::path updates = pellar.data_dir() / "updates";

  // First start: the periodic check finds the release and downloads it.
  DownloadOnce(pellar, [&](testing::Interface& ui, const testing::ShellStart& shell) {
    EXPECT_EQ(ui.Call("update.check")["data"], 3);
    EXPECT_EQ(ui.Call("update.status")["data"], 3);
    // Written at the start: the updater program and its configuration.
    const std::string updater = Read(UPDATER_EXE);
    EXPECT_TRUE(Read(updates / "updater.exe") == updater);
    EXPECT_TRUE(testing::HttpGet(shell.web_port, "/updater.exe").body() == updater);
    const std::string config = Read(updates / "updater.yml");
    EXPECT_NE(config.find("appName: Pellar"), std::string::npos) << config;
    EXPECT_NE(config.find("binPath: " + (app / "pellar").string()), std::string::npos) << config;
    EXPECT_EQ(Read(updates / ".update"), (updates / ("pellar-" + next + ".7z")).string());
  });

  // Second start: the shell is told to close, and the updater installs the release and
  // starts the new version from the application's folder.
  pid_t pid = pellar.Start();
  auto closing = pellar.WaitShell(2);
  ASSERT_TRUE(closing) << pellar.Stderr();
  EXPECT_EQ(PellarProcess::Wait(pid, 120s), 0) << pellar.Stderr();
  auto started = pellar.WaitShell(3, 120s);
  ASSERT_TRUE(started) << pellar.Stdout() << pellar.Stderr();
  {
    auto connected = ConnectLongReads(*started);
    ASSERT_TRUE(connected);
    testing::Interface& ui = *connected;
    EXPECT_EQ(ui.Call("app.info")["data"]["version"], next);
  }
  const std::string view = pellar.Stdout();  // the updater's, after Pellar's own
  // Its title, then its progress; what the locale makes the text decoder print may come between.
  const size_t title = view.find("Pellar updater\n");
  EXPECT_NE(title, std::string::npos) << view;
  EXPECT_NE(view.find("Update progress\n", title), std::string::npos) << view;
  EXPECT_NE(view.find("100%"), std::string::npos) << view;
  EXPECT_FALSE(fs::exists(updates / ".update"));
  // Installed, its archive goes with what lay beside it.
  for (const fs::path& entry : fs::directory_iterator(updates))
    EXPECT_FALSE(entry.filename().string().starts_with("pellar-")) << entry;
  EXPECT_TRUE(Read(app / "pellar") == Read(PELLAR_NEXT_EXE)) << "the release's program";
  EXPECT_EQ(Read(app / "CMakeFiles/pellar.dir/main.cc.o"), "this build's");  // kept
  EXPECT_EQ(Read(app / "cmake_install.cmake"), "this build's");
  EXPECT_EQ(Read(app / "app.bundle"), Read(fs::path(PELLAR_EXE).parent_path() / "app.bundle"));
  EXPECT_FALSE(fs::exists(home / ".app.staging"));
  EXPECT_FALSE(fs::exists(home / ".app.old"));
  EXPECT_EQ((*releases)->downloads(), 1);

  // The new version, started by the updater, ends as every Pellar does.
  const pid_t new_pellar = testing::ParentOf(started->pid);
  ASSERT_GT(new_pellar, 1);
  ::kill(started->pid, SIGTERM);
  EXPECT_TRUE(testing::ProcessGone(new_pellar, testing::kPatience));
  EXPECT_FALSE(fs::exists(pellar.data_dir() / ".lock"));
}

// A release that downloads and checks well but cannot be installed: the updater leaves the old
// version, starts it again, and that start tells the user; the next start tries once more with
// the same end; then the release is dropped and not fetched again.
TEST(UpdateE2ETest, AReleaseThatDoesNotInstallLeavesTheOldVersionTwiceThenIsDropped) {
  testing::TempDir home;
  auto releases = fakes::ReleaseService::Start();
  ASSERT_TRUE(releases) << releases.error().message();
  const fs::path app = home / "app";
  ShapeAsBuilt(app, PELLAR_EXE, "this build's");
  const fs::path made = home / "broken.7z";
  ASSERT_TRUE(
      archive::Write7z(made, {{"pellar", archive::Entry::Kind::kFile, "#!/bin/false\n", 0755},
                              {"../escaped", archive::Entry::Kind::kFile, "out"}}));
  (*releases)->Publish(PELLAR_NEXT_VERSION, Read(made), {.file_name = "pellar-next.7z"});

  // The key only in services.json of the data folder, as the stand-ins write it: the updater
  // checks with the same key as Pellar.
  PellarProcess pellar(home.path(), app / "pellar",
                       {"PELLAR_RELEASE_SERVICE_URL=" + (*releases)->url()});
  fs::create_directories(pellar.data_dir());
  std::ofstream(pellar.data_dir() / "services.json")
      << R"({"update_public_key": ")" << fakes::kTestReleasePublicKeyHex << R"("})";
  const fs::path updates = pellar.data_dir() / "updates";
  DownloadOnce(pellar);

  pid_t pid = 0;
  size_t shells = 1;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("start " + std::to_string(round) + " after the download");
    pid = pellar.Start();
    ASSERT_TRUE(pellar.WaitShell(++shells)) << pellar.Stderr();  // told to close
    EXPECT_EQ(PellarProcess::Wait(pid, 120s), 0) << pellar.Stderr();
    auto again = pellar.WaitShell(++shells, 120s);
    ASSERT_TRUE(again) << pellar.Stdout() << pellar.Stderr();
    {
      auto connected = ConnectLongReads(*again);
      ASSERT_TRUE(connected);
      testing::Interface& ui = *connected;
      // Told once, by the push that waited for the interface (read before a reply passes it).
      EXPECT_TRUE(WaitForUpdateStatus(ui, "error")) << Read(pellar.data_dir() / "logs/app.log");
      EXPECT_EQ(ui.Call("app.info")["data"]["version"], kVersion);
    }
    EXPECT_TRUE(Read(app / "pellar") == Read(PELLAR_EXE)) << "the old program";
    EXPECT_EQ(Read(app / "cmake_install.cmake"), "this build's");
    EXPECT_FALSE(fs::exists(home / "escaped"));
    const pid_t restarted = testing::ParentOf(again->pid);
    ::kill(again->pid, SIGTERM);
    EXPECT_TRUE(testing::ProcessGone(restarted, testing::kPatience));
  }
  const std::string view = pellar.Stdout();
  EXPECT_NE(view.find("could not replace bundle"), std::string::npos) << view;
  EXPECT_NE(view.find("Pellar starts again as it was"), std::string::npos) << view;
  EXPECT_EQ(view.find("press Enter"), std::string::npos) << view;
  const std::string log = Read(pellar.data_dir() / "logs/app.log");
  EXPECT_NE(log.find("it is not tried again until a newer release"), std::string::npos) << log;

  // Dropped: a later start hands nothing over and fetches nothing.
  EXPECT_FALSE(fs::exists(updates / ".update"));
  EXPECT_FALSE(fs::exists(updates / "pellar-next.7z"));
  pid = pellar.Start();
  auto shell = pellar.WaitShell(++shells);
  ASSERT_TRUE(shell) << pellar.Stderr();
  {
    auto connected = ConnectLongReads(*shell);
    ASSERT_TRUE(connected);
    testing::Interface& ui = *connected;
    EXPECT_TRUE(WaitForUpdateStatus(ui, "checking"));
    EXPECT_TRUE(WaitForUpdateStatus(ui, "idle"));
    EXPECT_EQ(ui.Call("update.status")["data"], 0);
  }
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  EXPECT_EQ((*releases)->downloads(), 1);
}

// The update is downloaded for the platform Pellar runs on, which "app.info" names, with
// links on the release service the settings give.
TEST(UpdateE2ETest, DownloadsTheReleaseOfThePlatformItRunsOn) {
#if !defined(__linux__) || !defined(__x86_64__)
  GTEST_SKIP() << "the release stand-in is set for linux/amd64";
#endif
  testing::TempDir home;
  auto releases = fakes::ReleaseService::Start();
  ASSERT_TRUE(releases) << releases.error().message();
  (*releases)->Publish(PELLAR_NEXT_VERSION, "an archive's bytes", {.file_name = "pellar-next.7z"});
  PellarProcess pellar(
      home.path(), PELLAR_EXE,
      {"PELLAR_RELEASE_SERVICE_URL=" + (*releases)->url(),
       std::string("PELLAR_UPDATE_PUBLIC_KEY=") + std::string(fakes::kTestReleasePublicKeyHex)});
  pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  {
    auto connected = ConnectLongReads(*shell);
    ASSERT_TRUE(connected);
    testing::Interface& ui = *connected;
    ASSERT_TRUE(WaitForUpdateStatus(ui, "downloaded")) << pellar.Stderr();
    json info = ui.Call("app.info")["data"];
    EXPECT_EQ(info["platform"], "linux");
    EXPECT_EQ(info["arch"], "amd64");
    EXPECT_EQ(info["downloadUrl"], (*releases)->url() + "/dl/pellar/beta/linux/amd64");
    EXPECT_EQ(info["latestReleaseUrl"], (*releases)->release_url());
  }
  std::vector<std::string> downloads;
  for (const auto& request : (*releases)->http().requests()) {
    if (fakes::ReleaseService::IsDownload(request)) downloads.push_back(request.Path());
    EXPECT_TRUE(request.Header("User-Agent").starts_with("Pellar/"))
        << request.Header("User-Agent");
  }
  EXPECT_EQ(downloads, std::vector<std::string>{"/downloads/latest/linux/amd64"});
  EXPECT_EQ(PellarProcess::ReadAll(pellar.data_dir() / "updates/pellar-next.7z"),
            "an archive's bytes");
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
}

TEST(UpdateE2ETest, WhatCannotBeWrittenIsLoggedAndTheCheckStillStarts) {
  struct Case {
    const char* what;
    const char* directory;  // made a file, or a folder where a file goes
    bool as_file;
    bool program_written;
  };
  const Case cases[] = {
      {"no updates folder", "updates", true, false},
      {"no updater configuration", "updates/updater.yml", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir home;
    PellarProcess pellar(home.path());
    const fs::path blocked = pellar.data_dir() / c.directory;
    fs::create_directories(c.as_file ? blocked.parent_path() : blocked);
    if (c.as_file) std::ofstream(blocked) << "in the way";
    pid_t pid = pellar.Start();
    auto shell = pellar.WaitShell(1);
    ASSERT_TRUE(shell) << pellar.Stderr();
    {
      auto connected = ConnectLongReads(*shell);
      ASSERT_TRUE(connected);
      testing::Interface& ui = *connected;
      // The look-up at the refusing address fails: checking, then idle, never error.
      EXPECT_TRUE(WaitForUpdateStatus(ui, "checking"));
      EXPECT_TRUE(WaitForUpdateStatus(ui, "idle"));
      EXPECT_EQ(ui.Call("update.status")["data"], 0);
    }
    EXPECT_EQ(fs::exists(pellar.data_dir() / "updates/updater.exe"), c.program_written);
    ::kill(shell->pid, SIGTERM);
    EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  }
}

}  // namespace
}  // namespace pellar
