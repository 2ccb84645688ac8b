/*
 * Tests of the updater against a local release service that publishes signed 7z archives. The
 * fixture builds an application folder holding an old program, an old library, a bundle list
 * naming both, and a user's file the list does not name. Most tests follow the same order:
 * DownloadArch stores the archive under the data folder, CreateDotUpdateFile marks it, and
 * ApplyUpdate or ReviewAtStart read that marker and an attempts file to decide what to install and
 * which failure to report. All state shared between Updater objects lives on disk, so each test
 * can build fresh updaters over the same folders. The last test forks a child that is killed after
 * each install step in turn, then checks that RecoverApp leaves a whole application.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>

#include "fakes/release_service.h"
#include "lib/archive/archive.h"
#include "lib/curl/client.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/config.h"

namespace pellar::updater {
namespace {
namespace fs = std::filesystem;
using archive::Entry;
using Kind = Entry::Kind;

// Reads the whole file as raw bytes; a missing file gives an empty string, because the stream
// fails at once.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Creates or truncates the file; binary mode keeps "\r\n" byte for byte where it is written.
void Write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}
// Returns 0 when stat fails, so a missing file compares as inode 0. The program test relies on
// this: a file renamed over gets a new inode, while one left alone keeps its inode.
ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Builds a version from text for the comparisons below, e.g. V("0.9.31") as the running version.
semver::Version V(std::string_view text) {
  semver::Version v;
  v.Parse(text);
  return v;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before its body runs if the release service cannot start.
  // The old list names only pellar and old.so, so notes.txt counts as the user's file and must
  // survive every update.
  void SetUp() override {
    auto releases = fakes::ReleaseService::Start();
    ASSERT_TRUE(releases.has_value());
    releases_ = std::move(*releases);
    fs::create_directories(app_dir_);
    Write(app_dir_ / "pellar", "old program");
    Write(app_dir_ / "old.so", "old library");
    Write(app_dir_ / kBundleName, "pellar\nold.so\n\n");
    Write(app_dir_ / "notes.txt", "the user's own");
  }

  // The public key matches the service's signing key, so the archives it publishes pass the check.
  // http_ is passed by address and must outlive every Updater this returns.
  Updater Make() {
    return Updater({.data_dir = data_dir_,
                    .app_binary_path = app_dir_ / "pellar",
                    .release_url = releases_->release_url(),
                    .public_key = fakes::TestReleasePublicKey(),
                    .http = &http_});
  }

  // A release archive of the new program, its bundle list and a library in a folder.
  std::string NewRelease(std::vector<Entry> extra = {}) {
    // The new list names the folder "lib" rather than lib/new.so, so the whole folder becomes the
    // application's.
    std::vector<Entry> entries = {{"pellar", Kind::kFile, "new program", 0755},
                                  {"lib", Kind::kFolder, "", 0755},
                                  {"lib/new.so", Kind::kFile, "new library"},
                                  {kBundleName, Kind::kFile, "pellar\nlib\n"}};
    // Extra entries come after the standard ones, which lets cases add entries such as
    // "../escaped" or a new LICENSE.
    entries.insert(entries.end(), extra.begin(), extra.end());
    // The archive is built on disk and read back, because Publish takes the archive's bytes.
    fs::path path = dir_ / "made.7z";
    EXPECT_TRUE(archive::Write7z(path, entries).has_value());
    return Read(path);
  }

  // Downloads and marks the published release as the update service does.
  fs::path DownloadAndMark(const Updater& updater) {
    // On failure this returns an empty path, so the calling test goes on and fails on its own
    // expectations instead of crashing on a bad optional.
    auto archive = updater.DownloadArch(Context::Background());
    EXPECT_TRUE(archive.has_value()) << archive.error().message();
    if (!archive) return {};
    EXPECT_TRUE(updater.CreateDotUpdateFile(*archive).has_value());
    return *archive;
  }

  // dir_ is declared before the paths built from it; members initialise in declaration order, so
  // moving it below them would build the paths from an unconstructed folder.
  testing::TempDir dir_;
  fs::path data_dir_ = dir_ / "data";
  fs::path app_dir_ = dir_ / "app";
  curl::Client http_{{.connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<fakes::ReleaseService> releases_;
};

// The service is stopped at the end: an unreachable service reads as "no update", even for a
// running version as old as 0.0.1.
TEST_F(UpdaterTest, OnlyAStrictlyNewerReleaseCounts) {
  Updater updater = Make();
  EXPECT_FALSE(updater.CheckNewVersion(Context::Background(), V("0.9.31")));  // none published
  releases_->Publish("0.9.31", NewRelease());
  EXPECT_FALSE(updater.CheckNewVersion(Context::Background(), V("0.9.31")));
  EXPECT_TRUE(updater.CheckNewVersion(Context::Background(), V("0.9.30")));
  releases_->http().Stop();
  EXPECT_FALSE(updater.CheckNewVersion(Context::Background(), V("0.0.1")));
}

TEST_F(UpdaterTest, DownloadsTheSignedArchiveUnderItsBaseName) {
  std::string bytes = NewRelease();
  // The published name carries "../"; the expected path shows that only its base name is kept, so
  // the file stays inside the updates folder.
  releases_->Publish("1.0.0", bytes, {.file_name = "../pellar-1.0.0.7z"});
  Updater updater = Make();
  fs::path archive = DownloadAndMark(updater);
  EXPECT_EQ(archive, data_dir_ / "updates" / "pellar-1.0.0.7z");
  EXPECT_EQ(Read(archive), bytes);
  // The marker's content is the archive's path written as text.
  EXPECT_EQ(Read(updater.marker_path()), archive.string());
  EXPECT_TRUE(updater.HasUpdate());
  EXPECT_TRUE(updater.Check(archive).has_value());
  // The built-in key is not the tests' key: an updater holding it refuses the same archive.
  Updater built_in({.data_dir = data_dir_,
                    .app_binary_path = app_dir_ / "pellar",
                    .release_url = releases_->release_url(),
                    .http = &http_});
  EXPECT_FALSE(built_in.Check(archive).has_value());
}

TEST(PublicKeyTest, TheSettingNamesAKeyOrLeavesTheBuiltInOne) {
  // An empty setting keeps the 32-byte built-in key. The rejected values are a string that is not
  // hex, a string far too short, and 66 hex digits, one byte longer than a key.
  EXPECT_EQ(*PublicKeyFromSetting(""), BuiltInPublicKey());
  EXPECT_EQ(BuiltInPublicKey().size(), 32u);
  EXPECT_EQ(*PublicKeyFromSetting(fakes::kTestReleasePublicKeyHex), fakes::TestReleasePublicKey());
  for (std::string_view bad :
       {"zz", "d75a98", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511aff"})
    EXPECT_FALSE(PublicKeyFromSetting(bad).has_value()) << bad;
}

TEST_F(UpdaterTest, AFailedDownloadStoresNothing) {
  struct Case {
    const char* what;
    fakes::PublishOptions publish;
    std::optional<fakes::HttpFault> fault;
    const char* error;
  };
  // Each case expects a substring of the error. The cut archive expects "", which every message
  // contains, so that case checks only that the download fails and leaves nothing stored.
  const Case cases[] = {
      {"no file name", {}, std::nullopt, "invalid download response: "},
      {"our own marker's name",
       {.file_name = ".update"},
       std::nullopt,
       "invalid download response"},
      {"the updater's name",
       {.file_name = "updater.exe"},
       std::nullopt,
       "invalid download response"},
      {"bad signature",
       {.file_name = "p.7z", .bad_signature = true},
       std::nullopt,
       "invalid signature"},
      {"not found",
       {.file_name = "p.7z"},
       fakes::HttpFault{
           .status = 404, .body = "gone", .matches = fakes::ReleaseService::IsDownload},
       "could not download update: 404"},
      {"cut archive",
       {.file_name = "p.7z"},
       fakes::HttpFault{.kind = fakes::HttpFault::Kind::kCutBody,
                        .piece = 100,
                        .matches = fakes::ReleaseService::IsDownload},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults are cleared at the start of each case so one case's fault cannot reach the next;
    // Publish replaces the 1.0.0 release each time.
    releases_->http().ClearFaults();
    if (c.fault) releases_->http().Inject(*c.fault);
    releases_->Publish("1.0.0", NewRelease(), c.publish);
    auto archive = Make().DownloadArch(Context::Background());
    ASSERT_FALSE(archive.has_value());
    EXPECT_NE(archive.error().message().find(c.error), std::string::npos)
        << archive.error().message();
    // fs::is_empty throws on a missing folder, so this also requires the updates folder to exist
    // after a failed download.
    EXPECT_TRUE(fs::is_empty(data_dir_ / "updates"));
  }
}

// An answer without a usable name may be the archive itself: its error names the start of
// the body, escaped, and its length, not the megabytes.
TEST_F(UpdaterTest, AnAnswerWithoutAUsableNameKeepsTheArchiveOutOfItsError) {
  // 3 << 20 is 3145728 bytes. Byte i is (i*131+7) mod 256, so byte 0 is 0x07, which matches the
  // escaped "\x07" the message must start with.
  std::string archive(3 << 20, '\0');
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 131 + 7);
  for (const char* name : {"", ".update", "updater.exe"}) {
    SCOPED_TRACE(name);
    releases_->Publish("1.0.0", archive, {.file_name = name});
    auto downloaded = Make().DownloadArch(Context::Background());
    ASSERT_FALSE(downloaded.has_value());
    const std::string message = downloaded.error().message();
    EXPECT_TRUE(message.starts_with("invalid download response: \\x07")) << message;
    EXPECT_TRUE(message.ends_with("...(3145728 bytes)")) << message;
    // A bound far below the body's size proves that only the start of the body is quoted.
    EXPECT_LT(message.size(), 1000u);
    EXPECT_TRUE(fs::is_empty(data_dir_ / "updates"));
  }
}

// This covers three outcomes: old.so, named by the old list, goes; notes.txt, named by neither
// list, stays; LICENSE, named only by the new release, is replaced.
TEST_F(UpdaterTest, AppliesTheUpdateAndKeepsWhatIsNotTheApplications) {
  // A file the old list does not name, of a name the new release brings: the release's wins.
  Write(app_dir_ / "LICENSE", "an old copy");
  releases_->Publish("1.0.0", NewRelease({{"LICENSE", Kind::kFile, "the release's licence"}}),
                     {.file_name = "p.7z"});
  Updater updater = Make();
  DownloadAndMark(updater);
  int64_t read = 0;
  // The progress callback is summed only to show that it was called with some bytes.
  auto applied = updater.ApplyUpdate([&](int64_t n) { read += n; });
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
  EXPECT_GT(read, 0);
  EXPECT_EQ(Read(app_dir_ / "pellar"), "new program");
  EXPECT_EQ(Read(app_dir_ / "lib/new.so"), "new library");
  EXPECT_FALSE(fs::exists(app_dir_ / "old.so"));
  EXPECT_EQ(Read(app_dir_ / "notes.txt"), "the user's own");
  EXPECT_EQ(Read(app_dir_ / "LICENSE"), "the release's licence");
  // The old list named only pellar and old.so, so the new list replaces it rather than being kept
  // as the user's.
  EXPECT_EQ(Read(app_dir_ / kBundleName), "pellar\nlib\n");  // the old list names no list
  EXPECT_FALSE(fs::exists(updater.marker_path()));
  EXPECT_FALSE(updater.HasUpdate());
  // The staging and old folders sit beside the application folder, under dir_, and must be removed
  // once the swap is done.
  EXPECT_FALSE(fs::exists(dir_ / ".app.staging"));
  EXPECT_FALSE(fs::exists(dir_ / ".app.old"));
}

TEST_F(UpdaterTest, AFailedInstallationLeavesTheOldVersion) {
  struct Case {
    const char* what;
    std::vector<Entry> extra;
    bool tamper = false;
  };
  // The first two cases try to reach outside the application folder through a path or a symlink.
  // Tamper appends one byte after marking, so the archive no longer matches the signature checked
  // at download.
  const Case cases[] = {
      {"entry out of the folder", {{"../escaped", Kind::kFile, "x"}}},
      {"link out of the folder", {{"lib/up", Kind::kSymlink, "../../.."}}},
      {"archive changed after the download", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    releases_->Publish("1.0.0", NewRelease(c.extra), {.file_name = "p.7z"});
    Updater updater = Make();
    fs::path archive = DownloadAndMark(updater);
    if (c.tamper) Write(archive, Read(archive) + "x");
    auto applied = updater.ApplyUpdate();
    EXPECT_FALSE(applied.has_value());
    EXPECT_EQ(Read(app_dir_ / "pellar"), "old program");
    EXPECT_EQ(Read(app_dir_ / "old.so"), "old library");
    EXPECT_FALSE(fs::exists(app_dir_ / "lib"));
    EXPECT_FALSE(fs::exists(dir_ / "escaped"));
    EXPECT_FALSE(fs::exists(dir_ / ".app.staging"));
    // The marker stays after a failed apply, so the update is still recorded for the next start to
    // report.
    EXPECT_TRUE(fs::exists(updater.marker_path()));
  }
}

// A folder without a list, as a build leaves it: the release's entries are the application's,
// every other entry is kept.
TEST_F(UpdaterTest, AFolderWithoutAListTakesTheReleasesEntries) {
  // Without a list, only the release's own entries count as the application's. old.so and the
  // build objects are therefore kept.
  fs::remove(app_dir_ / kBundleName);
  fs::create_directories(app_dir_ / "CMakeFiles/pellar.dir");
  Write(app_dir_ / "CMakeFiles/pellar.dir/main.o", "an object");
  releases_->Publish("1.0.0", NewRelease(), {.file_name = "p.7z"});
  Updater updater = Make();
  DownloadAndMark(updater);
  auto applied = updater.ApplyUpdate();
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
  EXPECT_EQ(Read(app_dir_ / "pellar"), "new program");
  EXPECT_EQ(Read(app_dir_ / "lib/new.so"), "new library");
  EXPECT_EQ(Read(app_dir_ / "old.so"), "old library");  // not known as the application's
  EXPECT_EQ(Read(app_dir_ / "notes.txt"), "the user's own");
  EXPECT_EQ(Read(app_dir_ / "CMakeFiles/pellar.dir/main.o"), "an object");
  EXPECT_EQ(Read(app_dir_ / kBundleName), "pellar\nlib\n");
}

// A release that cannot be installed: told of once, at the start after each failure, which
// does not try it; tried once more at the start after that; then dropped, and not fetched
// again until a newer release.
TEST_F(UpdaterTest, AFailedReleaseIsToldOfTriedOnceMoreThenDroppedUntilANewerOne) {
  // The "../escaped" entry makes every installation of this release fail.
  releases_->Publish("1.0.0", NewRelease({{"../escaped", Kind::kFile, "x"}}),
                     {.file_name = "p.7z"});
  Updater updater = Make();
  const fs::path archive = DownloadAndMark(updater);
  const Context ctx = Context::Background();
  struct Start {
    bool install;
    const char* told;  // nullptr: nothing
  };
  // Each check is one start of version 0.9.31. It compares the install decision and, when a
  // failure is expected, a part of its text.
  auto expect = [&](const Start& start) {
    StartReview review = updater.ReviewAtStart(V("0.9.31"));
    EXPECT_EQ(review.install, start.install);
    EXPECT_EQ(review.failure.has_value(), start.told != nullptr);
    if (review.failure && start.told) {
      EXPECT_NE(review.failure->find(start.told), std::string::npos) << *review.failure;
    }
  };
  // The sequence is: install; fail; the next start reports it and skips; the start after tries
  // again; fail; the next start reports it as dropped and removes the archive; later starts say
  // nothing.
  expect({true, nullptr});
  EXPECT_FALSE(updater.ApplyUpdate().has_value());
  expect({false, "the update p.7z could not be installed: could not replace bundle"});
  // No new download is offered while a marked archive is waiting.
  EXPECT_FALSE(updater.CheckNewVersion(ctx, V("0.9.31")));  // it waits already
  expect({true, nullptr});
  EXPECT_FALSE(updater.ApplyUpdate().has_value());
  expect({false, "; it is not tried again until a newer release"});
  EXPECT_FALSE(updater.HasUpdate());
  EXPECT_FALSE(fs::exists(archive));
  expect({false, nullptr});
  // Once dropped, the same 1.0.0 release is not offered again, even though it is newer than
  // 0.9.31.
  EXPECT_FALSE(updater.CheckNewVersion(ctx, V("0.9.31")));  // dropped
  EXPECT_EQ(Read(app_dir_ / "pellar"), "old program");

  // A newer release, 1.0.1, clears the drop: it is offered, installed, and afterwards no install
  // is pending.
  releases_->Publish("1.0.1", NewRelease(), {.file_name = "p.7z"});
  EXPECT_TRUE(updater.CheckNewVersion(ctx, V("0.9.31")));
  DownloadAndMark(updater);
  expect({true, nullptr});
  ASSERT_TRUE(updater.ApplyUpdate().has_value());
  EXPECT_EQ(Read(app_dir_ / "pellar"), "new program");
  expect({false, nullptr});
}

TEST_F(UpdaterTest, AStartToldOfAStoppedTryAndRemovesAnArchiveThatFailsItsCheck) {
  releases_->Publish("1.0.0", NewRelease(), {.file_name = "p.7z"});
  Updater updater = Make();
  const fs::path archive = DownloadAndMark(updater);
  // The updater recorded its try and did not live to record how it ended.
  ASSERT_TRUE(
      WriteAttempts(updater.update_dir() / kAttemptsName, {.archive = archive, .tries = 1}));
  StartReview review = updater.ReviewAtStart(V("0.9.31"));
  EXPECT_FALSE(review.install);
  ASSERT_TRUE(review.failure.has_value());
  EXPECT_NE(review.failure->find("its installation was stopped"), std::string::npos);
  // Once the archive is corrupted, the next review checks it, removes it and drops the marker.
  // rfind(..., 0) == 0 tests that the message starts with this text.
  Write(archive, "not an archive");
  review = updater.ReviewAtStart(V("0.9.31"));
  EXPECT_FALSE(review.install);
  ASSERT_TRUE(review.failure.has_value());
  EXPECT_EQ(
      review.failure->rfind("invalid update archive (" + archive.string() + ") was removed", 0),
      0u);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(updater.HasUpdate());
}

// The updater put the release in place and was stopped before it recorded the end: the start
// of the new version finds it installed, tells of no failure and installs nothing again.
TEST_F(UpdaterTest, AStartOfTheVersionWaitingFindsItInstalled) {
  releases_->Publish("1.0.0", NewRelease(), {.file_name = "p.7z"});
  Updater updater = Make();
  const fs::path archive = DownloadAndMark(updater);
  ASSERT_TRUE(
      WriteAttempts(updater.update_dir() / kAttemptsName, {.archive = archive, .tries = 1}));
  // The release is installed directly, as if the swap had finished but the outcome was never
  // recorded.
  ASSERT_TRUE(InstallApp(archive, app_dir_).has_value());
  ASSERT_EQ(Read(app_dir_ / "pellar"), "new program");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // The running version equals the waiting one, so the review reports "installed" only once and
    // removes the archive and attempts file. The second start finds nothing left to report.
    StartReview review = updater.ReviewAtStart(V("1.0.0"));
    EXPECT_FALSE(review.install);
    EXPECT_FALSE(review.failure.has_value()) << *review.failure;
    EXPECT_EQ(review.installed, start == 0);
  }
  EXPECT_FALSE(updater.HasUpdate());
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(updater.update_dir() / kAttemptsName));
  // The old version, stopped before its swap, still installs it.
  releases_->Publish("1.0.1", NewRelease(), {.file_name = "q.7z"});
  const fs::path next = DownloadAndMark(updater);
  ASSERT_TRUE(WriteAttempts(updater.update_dir() / kAttemptsName, {.archive = next, .tries = 1}));
  StartReview review = updater.ReviewAtStart(V("1.0.0"));
  EXPECT_FALSE(review.installed);
  ASSERT_TRUE(review.failure.has_value());
  EXPECT_NE(review.failure->find("its installation was stopped"), std::string::npos);
  EXPECT_TRUE(updater.HasUpdate());
}

// Two updates in a row leave no archive behind: the installation removes its own, and every
// start removes those of releases not newer than the running one and those of older builds
// that recorded no version; the waiting one and a newer one not yet marked stay.
TEST_F(UpdaterTest, TheUpdatesFolderKeepsOnlyArchivesStillToBeInstalled) {
  Updater updater = Make();
  // Collects the names in the updates folder that start with "p-". Each download leaves three: the
  // archive, its .sig and its .version.
  auto archives = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(updater.update_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("p-")) names.insert(name);
    }
    return names;
  };
  for (const char* version : {"1.0.0", "1.0.1"}) {
    SCOPED_TRACE(version);
    releases_->Publish(version, NewRelease(), {.file_name = std::string("p-") + version + ".7z"});
    const fs::path archive = DownloadAndMark(updater);
    EXPECT_EQ(archives(), (std::set<std::string>{archive.filename().string(),
                                                 archive.filename().string() + ".sig",
                                                 archive.filename().string() + ".version"}));
    // A start before installing keeps the waiting archive, so the folder still holds three
    // entries.
    EXPECT_TRUE(updater.ReviewAtStart(V("0.9.31")).install);
    EXPECT_EQ(archives().size(), 3u) << "the waiting archive stays";
    ASSERT_TRUE(updater.ApplyUpdate().has_value());
    EXPECT_TRUE(archives().empty());
    EXPECT_FALSE(updater.ReviewAtStart(V(version)).install);
  }

  // Left by earlier runs: an archive of the running version, one of a build that recorded no
  // version, and a newer one whose marker was never written.
  releases_->Publish("1.0.1", NewRelease(), {.file_name = "p-1.0.1.7z"});
  // These downloads are not marked. The count of 8 is three for 1.0.1, two for p-old after its
  // .version is removed, and three for 1.0.2.
  ASSERT_TRUE(updater.DownloadArch(Context::Background()).has_value());
  releases_->Publish("1.0.0", NewRelease(), {.file_name = "p-old.7z"});
  auto old = updater.DownloadArch(Context::Background());
  ASSERT_TRUE(old.has_value());
  fs::remove(VersionPath(*old));
  releases_->Publish("1.0.2", NewRelease(), {.file_name = "p-1.0.2.7z"});
  ASSERT_TRUE(updater.DownloadArch(Context::Background()).has_value());
  EXPECT_EQ(archives().size(), 8u);
  // Running 1.0.1 removes the 1.0.1 set, which is not newer, and p-old, which has no version. The
  // newer 1.0.2 set stays.
  EXPECT_FALSE(updater.ReviewAtStart(V("1.0.1")).install);
  EXPECT_EQ(archives(),
            (std::set<std::string>{"p-1.0.2.7z", "p-1.0.2.7z.sig", "p-1.0.2.7z.version"}));
}

TEST_F(UpdaterTest, UpdateRemovesAnArchiveThatFailsItsCheck) {
  releases_->Publish("1.0.0", NewRelease(), {.file_name = "p.7z"});
  Updater updater = Make();
  fs::path archive = DownloadAndMark(updater);
  Write(archive, "not an archive");
  // Update checks the marked archive first; on failure it removes the archive and the marker, and
  // the error starts with the removal notice.
  auto updated = updater.Update();
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().message().rfind(
                "invalid update archive (" + archive.string() + ") was removed", 0),
            0u);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(updater.HasUpdate());

  // A marker naming no archive is removed, and Update still reports success.
  Write(updater.marker_path(), "");  // an empty marker is dropped quietly
  EXPECT_TRUE(updater.Update().has_value());
  EXPECT_FALSE(fs::exists(updater.marker_path()));
}

TEST_F(UpdaterTest, MarkerConfigAndProgramFiles) {
  fs::create_directories(data_dir_ / "updates");
  // Only the first line is taken, and the trailing "\r" of a CRLF file is dropped.
  Write(data_dir_ / "updates/m", "/a/b.7z\r\nmore");
  EXPECT_EQ(*ReadPathToUpdateArch(data_dir_ / "updates/m"), "/a/b.7z");
  EXPECT_FALSE(ReadPathToUpdateArch(data_dir_ / "updates/missing").has_value());

  fs::path config = data_dir_ / "updates" / kConfigName;
  // The config round-trip includes a non-ASCII data folder; a malformed file such as "[unclosed"
  // is rejected.
  ASSERT_TRUE(WriteConfig(config, {"Pellar", "/home/ü/.pellar", "/opt/pellar/pellar"}).has_value());
  auto read = ReadConfig(config);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->app_name, "Pellar");
  EXPECT_EQ(read->data_dir, "/home/ü/.pellar");
  EXPECT_EQ(read->bin_path, "/opt/pellar/pellar");
  Write(config, "[unclosed");
  EXPECT_FALSE(ReadConfig(config).has_value());

  fs::path program = data_dir_ / "updates" / kProgramName;
  Write(program, "a longer old program");
  // A shorter program must replace a longer one completely and leave it executable by its owner.
  ASSERT_TRUE(ExtractUpdater(program, "new").has_value());
  EXPECT_EQ(Read(program), "new");
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(UpdaterTest, TheProgramIsWrittenOnlyWhenTheFileDiffers) {
  fs::create_directories(data_dir_ / "updates");
  const fs::path program = data_dir_ / "updates" / kProgramName;
  // 200000 bytes span more than one comparison block, so a difference only in the last byte is
  // found only if every block is read.
  const std::string current(200'000, 'u');  // more than one block of the comparison
  std::string late_difference = current;
  late_difference.back() = 'v';
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no file
    fs::perms mode;
    bool written;
  } cases[] = {
      {"the same program", current, fs::perms(0755), false},
      {"no file", std::nullopt, fs::perms(0755), true},
      {"another length", current + "x", fs::perms(0755), true},
      {"a byte at the end differs", late_difference, fs::perms(0755), true},
      {"the same bytes, not executable", current, fs::perms(0644), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program);
    ino_t before = 0;
    if (c.before) {
      Write(program, *c.before);
      fs::permissions(program, c.mode);
      before = InodeOf(program);
    }
    ASSERT_TRUE(ExtractUpdater(program, current).has_value());
    EXPECT_TRUE(Read(program) == current);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // A write goes to a file beside the program and is renamed over it, so the inode changes
    // exactly when the file was written. For "no file", before is 0, so any real inode differs.
    EXPECT_EQ(InodeOf(program) != before, c.written);  // written beside and renamed over
  }
}

}  // namespace
}  // namespace pellar::updater

namespace pellar::updater {
namespace {

// The installation stopped (SIGKILL) after each of its steps in turn, in a child process; after
// each, a start mends the folders and finds a whole application, old or new, never none.
TEST(InstallTest, AStopAfterAnyStepLeavesAWholeApplication) {
  // The swap is run both ways, by exchange and by two renames, and each way must survive a stop at
  // any step.
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    std::set<std::string> seen;
    // stop_at rises until a child runs to the end without being killed. Each round starts from a
    // fresh folder with the old application.
    for (int stop_at = 0;; ++stop_at) {
      SCOPED_TRACE("stopped after step " + std::to_string(stop_at));
      testing::TempDir dir;
      const fs::path app = dir / "app";
      fs::create_directories(app / "music/album");
      fs::create_directories(app / "CMakeFiles");
      Write(app / "pellar", "old program");
      Write(app / "old.so", "old library");
      Write(app / kBundleName, "pellar\nold.so\n");
      Write(app / "notes.txt", "the user's own");
      Write(app / "music/album/a.flac", "a");
      Write(app / "music/album/b.flac", "b");
      Write(app / "CMakeFiles/main.o", "an object");
      fs::create_symlink("notes.txt", app / "notes.link");
      const fs::path archive = dir / "release.7z";
      ASSERT_TRUE(archive::Write7z(archive, {{"pellar", Kind::kFile, "new program", 0755},
                                             {"lib", Kind::kFolder, "", 0755},
                                             {"lib/new.so", Kind::kFile, "new library"},
                                             {kBundleName, Kind::kFile, "pellar\nlib\n"}}));
      // Forking keeps the SIGKILL to the child. Steps are counted from 0, so stop_at 0 kills the
      // child just after the first step it reports.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int step = 0;
        auto installed = InstallApp(archive, app,
                                    {.on_step =
                                         [&](std::string_view) {
                                           if (step++ == stop_at) ::kill(::getpid(), SIGKILL);
                                         },
                                     .exchange = exchange});
        ::_exit(installed ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child that was not killed must have exited with status 0, meaning the installation
      // succeeded.
      const bool stopped = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (!stopped) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }

      // After recovery the folder must hold exactly the old application or exactly the new one.
      // User files, nested folders, build objects and the symlink must survive either way.
      ASSERT_TRUE(RecoverApp(app).has_value());  // what a start does first
      const std::string program = Read(app / "pellar");
      seen.insert(program);
      if (program == "new program") {
        EXPECT_EQ(Read(app / "lib/new.so"), "new library");
        EXPECT_FALSE(fs::exists(app / "old.so"));
        EXPECT_EQ(Read(app / kBundleName), "pellar\nlib\n");
      } else {
        EXPECT_EQ(program, "old program");
        EXPECT_EQ(Read(app / "old.so"), "old library");
        EXPECT_FALSE(fs::exists(app / "lib"));
      }
      EXPECT_EQ(Read(app / "notes.txt"), "the user's own");
      EXPECT_EQ(Read(app / "music/album/a.flac"), "a");
      EXPECT_EQ(Read(app / "music/album/b.flac"), "b");
      EXPECT_EQ(Read(app / "CMakeFiles/main.o"), "an object");
      EXPECT_EQ(fs::read_symlink(app / "notes.link"), "notes.txt");
      EXPECT_FALSE(fs::exists(dir / ".app.staging"));
      EXPECT_FALSE(fs::exists(dir / ".app.old"));
      if (!stopped) {
        EXPECT_EQ(program, "new program");
        // When no kill happened, stop_at had passed the last step, so the installation reported at
        // least 10 steps.
        EXPECT_GE(stop_at, 10);  // every step was stopped after once
        break;
      }
    }
    // Both programs were seen, so the stops fell on both sides of the swap.
    EXPECT_EQ(seen, (std::set<std::string>{"old program", "new program"}));
  }
}

}  // namespace
}  // namespace pellar::updater
