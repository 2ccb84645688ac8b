/*
 * Tests the settings Store. Opening writes the defaults to a file with mode 0600. SetSettings
 * converts leniently, applies all of a change or none of it, writes a new file over the old one
 * and then announces. Account tokens are sealed with the user's DataProtection in the file and are
 * plain in memory. The tests also cover the tolerant reading of bad members and the stored and
 * interface JSON forms. Fixture opens a store in a temporary folder, records every Settings passed
 * to on_changed, and reads the file back as CBOR.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "app/settings/store.h"
#include "testing/temp_dir.h"

namespace pellar::settings {
namespace {

using nlohmann::json;

// protection comes from ForUser on this fixture's own folder; announced collects each Settings
// that on_changed receives, so its size counts announcements.
struct Fixture {
  pellar::testing::TempDir dir;
  platform::DataProtection protection = *platform::DataProtection::ForUser(dir.path());
  std::vector<Settings> announced;

  std::filesystem::path file() const { return dir / "settings"; }
  Result<std::unique_ptr<Store>> Open() {
    return Store::Open({.file = file(),
                        .data_dir = dir.path(),
                        .protection = &protection,
                        .on_changed = [this](const Settings& s) { announced.push_back(s); }});
  }
  // from_cbor here throws on bytes that do not decode, so tests that can leave a torn file use
  // RecordAt instead.
  json FileRecord() const {
    std::ifstream in(file(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return json::from_cbor(bytes);
  }
};

// Each token field gets its own secret text, so a search of the file bytes can tell which token
// leaked; email, user id and server are plain and stay readable.
account::Info SignedIn() {
  account::Info info;
  info.user_id = "u1";
  info.email = "a@example.org";
  info.cloud_token = "cloud-secret";
  info.servers = {"s1.example.org"};
  info.dropbox.access_token = "dropbox-secret";
  info.spotify = {"sp", "spotify-secret"};
  info.soundcloud = {"sc-client", "soundcloud-secret"};
  info.oauth_token =
      account::OAuthToken{"access-secret", "bearer", "refresh-secret", "2030-01-01T00:00:00Z"};
  return info;
}

// A missing file and an empty file both count as a first start: defaults are set, the download
// directory sits under the data folder's cache/persistent, and the file is written with owner-only
// mode 0600.
TEST(SettingsStoreTest, FirstStartWritesTheDefaults) {
  for (bool empty_file_exists : {false, true}) {
    Fixture f;
    if (empty_file_exists) std::ofstream(f.file()).close();
    auto store = f.Open();
    ASSERT_TRUE(store) << store.error().message();
    Settings s = (*store)->GetSettings();
    EXPECT_TRUE(s.cue_is_priority);
    EXPECT_EQ(s.temporary_cache_size, 1024000000);
    EXPECT_EQ(s.volume, 0.5);
    EXPECT_FALSE(s.watch_folders.enabled);
    EXPECT_TRUE(s.watch_folders.folders.empty());
    EXPECT_EQ(s.download_directory, (f.dir.path() / "cache" / "persistent").string());
    EXPECT_EQ(f.FileRecord()["volume"], 0.5);
    struct stat st {};
    ::stat(f.file().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
}

// Keys match regardless of case ("VOLUME"), unknown keys are ignored, and every other member stays
// as DefaultSettings gives it. A successful change makes one announcement carrying the new values
// and is written to the file.
TEST(SettingsStoreTest, SetSettingsChangesOnlyNamedMembersWritesAndAnnounces) {
  Fixture f;
  auto store = *f.Open();
  ASSERT_TRUE(store->SetSettings(json{{"VOLUME", 0.8}, {"noSuchField", 1}}));
  Settings s = store->GetSettings();
  EXPECT_EQ(s.volume, 0.8);
  Settings expected = DefaultSettings(f.dir.path());
  expected.volume = 0.8;
  EXPECT_EQ(s, expected);
  ASSERT_EQ(f.announced.size(), 1u);
  EXPECT_EQ(f.announced[0].volume, 0.8);
  EXPECT_EQ(f.FileRecord()["volume"], 0.8);

  // Nested objects convert too: "true" becomes true, a single text becomes a one-element folders
  // list, 2048.9 becomes 2048 and 0 becomes false, while volume keeps its earlier 0.8.
  ASSERT_TRUE(
      store->SetSettings(json{{"watchFolders", {{"enabled", "true"}, {"folders", "/music"}}},
                              {"temporaryCacheSize", 2048.9},
                              {"cueIsPriority", 0}}));
  s = store->GetSettings();
  EXPECT_TRUE(s.watch_folders.enabled);
  EXPECT_EQ(s.watch_folders.folders, std::vector<std::string>{"/music"});
  EXPECT_EQ(s.temporary_cache_size, 2048);
  EXPECT_FALSE(s.cue_is_priority);
  EXPECT_EQ(s.volume, 0.8);
}

// The change is all or nothing: volume 0.9 is valid but is not applied, because cueIsPriority
// fails; nothing is announced. An object field given a text is refused as well.
TEST(SettingsStoreTest, UnconvertibleValueFailsAndChangesNothing) {
  Fixture f;
  auto store = *f.Open();
  Settings before = store->GetSettings();
  auto result = store->SetSettings(json{{"volume", 0.9}, {"cueIsPriority", "maybe"}});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("cueIsPriority"), std::string::npos);
  EXPECT_EQ(store->GetSettings(), before);
  EXPECT_TRUE(f.announced.empty());
  EXPECT_FALSE(store->SetSettings(json{{"watchFolders", "not an object"}}));
}

// Each change from the interface converts to the kind of its field, at any depth.
TEST(SettingsStoreTest, SetSettingsConvertsValuesToTheFieldsKinds) {
  // Volume is clamped into 0 to 1 (1e308 gives 1.0, -1 gives 0.0, "1.5" gives 1.0), and null keeps
  // the default 0.5. Key names match regardless of case at any depth, such as
  // "watchfolders"/"FOLDERS" and "oauthtoken"/"ACCESS_TOKEN".
  struct Case {
    json change;
    const char* pointer;
    json want;
  };
  const Case cases[] = {
      {{{"downloadDirectory", true}}, "/downloadDirectory", "1"},
      {{{"downloadDirectory", 7}}, "/downloadDirectory", "7"},
      {{{"downloadDirectory", 1.5}}, "/downloadDirectory", "1.5"},
      {{{"cueIsPriority", "False"}}, "/cueIsPriority", false},
      {{{"cueIsPriority", ""}}, "/cueIsPriority", false},
      {{{"cueIsPriority", 0}}, "/cueIsPriority", false},
      {{{"watchFolders", {{"enabled", "t"}}}}, "/watchFolders/enabled", true},
      {{{"watchFolders", {{"enabled", 2}}}}, "/watchFolders/enabled", true},
      {{{"temporaryCacheSize", 2.9}}, "/temporaryCacheSize", 2},
      {{{"temporaryCacheSize", -2.9}}, "/temporaryCacheSize", -2},
      {{{"temporaryCacheSize", "0x10"}}, "/temporaryCacheSize", 16},
      {{{"temporaryCacheSize", "010"}}, "/temporaryCacheSize", 8},
      {{{"temporaryCacheSize", ""}}, "/temporaryCacheSize", 0},
      {{{"temporaryCacheSize", true}}, "/temporaryCacheSize", 1},
      {{{"volume", "0.25"}}, "/volume", 0.25},
      {{{"volume", false}}, "/volume", 0.0},
      {{{"volume", nullptr}}, "/volume", 0.5},
      {{{"volume", 1e308}}, "/volume", 1.0},  // as the player keeps it
      {{{"volume", -1}}, "/volume", 0.0},
      {{{"volume", "1.5"}}, "/volume", 1.0},
      {{{"watchfolders", {{"FOLDERS", "a"}}}}, "/watchFolders/folders", json{"a"}},
      {{{"accountInfo", {{"email", 5}}}}, "/accountInfo/email", "5"},
      {{{"accountinfo", {{"oauthtoken", {{"ACCESS_TOKEN", "t"}}}}}},
       "/accountInfo/OAuthToken/access_token",
       "t"},
  };
  // A fresh fixture per case is what lets each case expect exactly one announcement.
  for (const auto& c : cases) {
    Fixture f;
    auto store = *f.Open();
    ASSERT_TRUE(store->SetSettings(c.change)) << c.change;
    EXPECT_EQ(json(store->GetSettings())[json::json_pointer(c.pointer)], c.want) << c.change;
    EXPECT_EQ(f.announced.size(), 1u);
  }
}

// The error quotes the path of the bad value, including nested and indexed paths such as
// watchFolders.folders[0]. For volume, NaN and infinities written as text are refused rather than
// clamped.
TEST(SettingsStoreTest, SetSettingsRefusesWhatDoesNotFit) {
  const std::pair<json, const char*> cases[] = {
      {{{"cueIsPriority", "yes"}}, "cueIsPriority"},
      {{{"temporaryCacheSize", "12abc"}}, "temporaryCacheSize"},
      {{{"volume", "x"}}, "volume"},
      {{{"volume", "NaN"}}, "volume"},
      {{{"volume", "Infinity"}}, "volume"},
      {{{"volume", "-inf"}}, "volume"},
      {{{"downloadDirectory", json::object()}}, "downloadDirectory"},
      {{{"watchFolders", 3}}, "watchFolders"},
      {{{"watchFolders", {{"folders", json::array({json::object()})}}}}, "watchFolders.folders[0]"},
  };
  for (const auto& [change, path] : cases) {
    Fixture f;
    auto store = *f.Open();
    Settings before = store->GetSettings();
    auto result = store->SetSettings(change);
    ASSERT_FALSE(result) << change;
    EXPECT_NE(result.error().message().find(std::string("\"") + path + "\""), std::string::npos)
        << result.error().message();
    EXPECT_EQ(store->GetSettings(), before);
    EXPECT_TRUE(f.announced.empty());
  }
}

// CBOR can hold NaN and infinities, which JSON text cannot, so the record is written as raw CBOR.
// Such a volume reads as the default 0.5, while its sibling cueIsPriority is still read as false.
TEST(SettingsStoreTest, AStoredVolumeThatIsNoNumberReadsAsTheDefault) {
  for (double stored : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    Fixture f;
    json record = {{"volume", stored}, {"cueIsPriority", false}};
    std::vector<uint8_t> bytes = json::to_cbor(record);
    std::ofstream(f.file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto store = f.Open();
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ((*store)->GetSettings().volume, 0.5);
    EXPECT_FALSE((*store)->GetSettings().cue_is_priority);
  }
}

// Stored volumes that are finite but out of range are clamped on reading, just as SetSettings
// clamps them.
TEST(SettingsStoreTest, AStoredVolumeOutOfRangeReadsClamped) {
  for (auto [stored, read] : {std::pair{1e308, 1.0}, std::pair{7.0, 1.0}, std::pair{-1.0, 0.0}}) {
    Fixture f;
    std::vector<uint8_t> bytes = json::to_cbor(json{{"volume", stored}});
    std::ofstream(f.file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto store = f.Open();
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ((*store)->GetSettings().volume, read) << stored;
  }
}

TEST(SettingsStoreTest, ExactKeyWinsOverOneThatDiffersInCase) {
  Fixture f;
  auto store = *f.Open();
  ASSERT_TRUE(store->SetSettings(json{{"Volume", 0.1}, {"volume", 0.2}}));
  EXPECT_EQ(store->GetSettings().volume, 0.2);
}

// With a non-empty folder at the file's path, the rename fails. The new value still shows in
// memory, but on_changed is not called, because announcements follow only a successful write.
TEST(SettingsStoreTest, FailedWriteKeepsNewValuesInMemoryAndAnnouncesNothing) {
  Fixture f;
  auto store = *f.Open();
  // A folder in the file's place: the new file cannot be renamed over it, even by root.
  std::filesystem::remove(f.file());
  std::filesystem::create_directories(f.file() / "in-the-way");
  auto result = store->SetSettings(json{{"volume", 0.1}});
  EXPECT_FALSE(result);
  EXPECT_EQ(store->GetSettings().volume, 0.1);
  EXPECT_TRUE(f.announced.empty());
}

// The whole file as a record; discarded when it does not decode.
json RecordAt(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return json::from_cbor(bytes, /*strict=*/true, /*allow_exceptions=*/false);
}

// The hard link keeps the old inode alive. After the change it still holds volume 0.5, while the
// file's name points to a new inode with mode 0600. So the store writes a new file and renames it
// into place rather than rewriting the old one.
TEST(SettingsStoreTest, AChangeReplacesTheFileRatherThanWritingIntoIt) {
  Fixture f;
  auto store = *f.Open();
  // A second name of the file as it was: a write into the file would show through it.
  std::filesystem::create_hard_link(f.file(), f.dir / "before");
  ASSERT_TRUE(store->SetSettings(json{{"volume", 0.25}}));
  EXPECT_EQ(RecordAt(f.dir / "before")["volume"], 0.5);
  EXPECT_EQ(RecordAt(f.file())["volume"], 0.25);
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat((f.dir / "before").c_str(), &before), 0);
  ASSERT_EQ(::stat(f.file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600);
}

// SetSettings runs in a forked child. With RLIMIT_FSIZE at 64 KiB and SIGXFSZ set back to its
// default action, the megabyte write kills the child partway through, and the zero core limit
// keeps that kill from writing a core file. Either way the file must still decode: it holds the
// default download directory when the child was killed and the new folder when it finished, and
// reopening must succeed.
TEST(SettingsStoreTest, AWriterKilledMidWriteLeavesTheOldOrTheNewSettings) {
  // The new record is about a megabyte; a file size limit below that kills the writing child
  // (SIGXFSZ) in the middle of its write, after part of the bytes reached a file.
  const std::string folder(1 << 20, 'd');
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "finished");
    Fixture f;
    auto store = *f.Open();
    // The child works on its own copy of the process, so the parent's store is not changed in
    // memory; only the file shows what the child did.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (killed) {
        rlimit size{64 * 1024, 64 * 1024}, no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::signal(SIGXFSZ, SIG_DFL);
      }
      bool written = static_cast<bool>(store->SetSettings(json{{"downloadDirectory", folder}}));
      ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (killed) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    json record = RecordAt(f.file());
    ASSERT_FALSE(record.is_discarded()) << "a torn settings file";
    EXPECT_EQ(record["downloadDirectory"],
              killed ? (f.dir.path() / "cache" / "persistent").string() : folder);
    auto reopened = f.Open();
    ASSERT_TRUE(reopened) << reopened.error().message();
  }
}

// Only token fields are sealed: none of the six secret texts appear in the raw bytes, while the
// email does. Writes through GetAccountStore do not call on_changed. The inner scope closes the
// first store before its file is read and reopened.
TEST(SettingsStoreTest, AccountTokensAreSealedInTheFileAndPlainInMemory) {
  Fixture f;
  {
    auto store = *f.Open();
    ASSERT_TRUE(store->GetAccountStore().Set(SignedIn()));
    EXPECT_TRUE(f.announced.empty());  // the account's writes are not announced
  }
  std::ifstream in(f.file(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  for (const char* secret : {"cloud-secret", "dropbox-secret", "spotify-secret",
                             "soundcloud-secret", "access-secret", "refresh-secret"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  EXPECT_NE(bytes.find("a@example.org"), std::string::npos);  // only the tokens are sealed

  auto reopened = *f.Open();
  EXPECT_EQ(reopened->GetAccountStore().Get(), SignedIn());
}

// Opened with another user's protection, the sealed tokens fail to open, so the whole account info
// resets to empty (signed out), while other members such as volume keep their stored values.
TEST(SettingsStoreTest, TokensThatCannotBeOpenedSignTheUserOut) {
  Fixture f;
  {
    auto store = *f.Open();
    ASSERT_TRUE(store->GetAccountStore().Set(SignedIn()));
    ASSERT_TRUE(store->SetSettings(json{{"volume", 0.3}}));
  }
  // Another user's key: the sealed tokens no longer open.
  pellar::testing::TempDir elsewhere;
  auto other = *platform::DataProtection::ForUser(elsewhere.path());
  auto store = Store::Open({.file = f.file(), .data_dir = f.dir.path(), .protection = &other});
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ((*store)->GetSettings().account_info, account::Info{});
  EXPECT_EQ((*store)->GetSettings().volume, 0.3);
}

// A file whose account tokens are plain strings rather than sealed values still loads into the
// same Info.
TEST(SettingsStoreTest, TokensWrittenInTheClearAreStillRead) {
  Fixture f;
  json record = DefaultSettings(f.dir.path());
  record["accountInfo"] = SignedIn();
  auto bytes = json::to_cbor(record);
  std::ofstream(f.file(), std::ios::binary)
      .write(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto store = f.Open();
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->GetAccountStore().Get(), SignedIn());
}

// Each member is read on its own: one of the wrong kind keeps its default (temporaryCacheSize, an
// empty email, no OAuthToken), and its siblings, including the other account fields, are still
// read.
TEST(SettingsStoreTest, AMemberThatCannotBeReadKeepsItsDefaultAndLosesNothingElse) {
  Fixture f;
  json record = DefaultSettings(f.dir.path());
  record["temporaryCacheSize"] = json{{"not", "a number"}};
  record["cueIsPriority"] = false;
  record["accountInfo"] = SignedIn();
  record["accountInfo"]["email"] = json{{"not", "a text"}};
  record["accountInfo"]["OAuthToken"] = "not a token";
  auto bytes = json::to_cbor(record);
  std::ofstream(f.file(), std::ios::binary)
      .write(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto store = f.Open();
  ASSERT_TRUE(store) << store.error().message();
  const Settings s = (*store)->GetSettings();
  EXPECT_EQ(s.temporary_cache_size, 1024000000);
  EXPECT_FALSE(s.cue_is_priority);
  account::Info expected = SignedIn();
  expected.email.clear();
  expected.oauth_token.reset();
  EXPECT_EQ(s.account_info, expected);
}

// Bytes that are not CBOR make Open fail instead of falling back to the defaults.
TEST(SettingsStoreTest, UndecodableFileIsAnError) {
  Fixture f;
  std::ofstream(f.file()) << "garbage that is not cbor \xff\xfe";
  EXPECT_FALSE(f.Open());
}

// With no protection given, the token fields are written as null, while plain fields such as
// userId are still stored.
TEST(SettingsStoreTest, WithoutProtectionTokensAreNeverWritten) {
  Fixture f;
  auto store = *Store::Open({.file = f.file(), .data_dir = f.dir.path()});
  ASSERT_TRUE(store->GetAccountStore().Set(SignedIn()));
  json info = f.FileRecord()["accountInfo"];
  EXPECT_TRUE(info["cloudToken"].is_null());
  EXPECT_TRUE(info["OAuthToken"].is_null());
  EXPECT_EQ(info["userId"], "u1");
}

// JsonWithoutTokens drops the token keys at every depth shown, keeps the other keys such as the
// soundcloud clientId and userId, and still has every top-level member.
TEST(SettingsJsonTest, AnswerForTheInterfaceLeavesTokensOut) {
  Settings s = DefaultSettings("/data");
  s.account_info = SignedIn();
  json j = JsonWithoutTokens(s);
  const json& info = j["accountInfo"];
  EXPECT_FALSE(info.contains("cloudToken"));
  EXPECT_FALSE(info.contains("OAuthToken"));
  EXPECT_FALSE(info["dropbox"].contains("accessToken"));
  EXPECT_FALSE(info["soundcloud"].contains("accessToken"));
  EXPECT_EQ(info["soundcloud"]["clientId"], "sc-client");
  EXPECT_FALSE(info["spotify"].contains("authData"));
  EXPECT_EQ(info["userId"], "u1");
  for (const char* key : {"accountInfo", "cueIsPriority", "temporaryCacheSize", "volume",
                          "watchFolders", "downloadDirectory"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j["watchFolders"], (json{{"enabled", false}, {"folders", json::array()}}));
}

// The form the settings file holds: what earlier versions wrote reads back to the same record,
// and writing gives it again.
TEST(SettingsJsonTest, TheStoredFormReadsAndWritesTheSameRecord) {
  // The stored form uses camelCase keys, but "OAuthToken" holds snake_case keys inside it.
  const json signed_in = {
      {"accountInfo",
       {{"userId", "u1"},
        {"email", "a@example.org"},
        {"firstName", ""},
        {"lastName", ""},
        {"cloudToken", "cloud-secret"},
        {"servers", {"s1.example.org"}},
        {"soundcloud", {{"clientId", "sc-client"}, {"accessToken", "soundcloud-secret"}}},
        {"dropbox", {{"accessToken", "dropbox-secret"}}},
        {"spotify", {{"username", "sp"}, {"authData", "spotify-secret"}}},
        {"gaParams", {{"cid", ""}, {"uid", ""}}},
        {"OAuthToken",
         {{"access_token", "access-secret"},
          {"token_type", "bearer"},
          {"refresh_token", "refresh-secret"},
          {"expiry", "2030-01-01T00:00:00Z"}}}}},
      {"cueIsPriority", false},
      {"temporaryCacheSize", 5},
      {"volume", 0.25},
      {"watchFolders", {{"enabled", true}, {"folders", {"/music"}}}},
      {"downloadDirectory", "/downloads"}};
  Settings in_full = DefaultSettings("/data");
  in_full.account_info = SignedIn();
  in_full.cue_is_priority = false;
  in_full.temporary_cache_size = 5;
  in_full.volume = 0.25;
  in_full.watch_folders = {true, {"/music"}};
  in_full.download_directory = "/downloads";

  // A signed-out account keeps null for servers and OAuthToken in the file; these read back as an
  // empty list and no token.
  json signed_out = signed_in;
  signed_out["accountInfo"]["servers"] = nullptr;  // no servers: null, as earlier versions wrote
  signed_out["accountInfo"]["OAuthToken"] = nullptr;
  Settings without_account = in_full;
  without_account.account_info.servers.clear();
  without_account.account_info.oauth_token.reset();

  const std::pair<const json*, const Settings*> cases[] = {{&signed_in, &in_full},
                                                           {&signed_out, &without_account}};
  // FromJson reads each form over the defaults and gives exactly the expected Settings; converting
  // that Settings back to json gives the same form, nulls included.
  for (const auto& [form, record] : cases) {
    Settings read = DefaultSettings("/data");
    ASSERT_TRUE(FromJson(*form, read)) << *form;
    EXPECT_EQ(read, *record) << *form;
    EXPECT_EQ(json(*record), *form);
  }
}

}  // namespace
}  // namespace pellar::settings
