// The protocol's records on their own: time stamps, trees both ways, the upload entries'
// tests, the check hash, local files and the debug dump's masking.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "lib/openssl/sha1.h"
#include "qozcloud/client.h"
#include "qozcloud/debug_dump.h"
#include "testing/temp_dir.h"

namespace pellar::qozcloud {
namespace {

using Json = nlohmann::json;

// Decode takes only a bare JSON integer as seconds since the epoch: a quoted number, a fraction,
// an array and an object all fail. The default Timestamp prints as the year-one zero time and is
// the one that counts as zero.
TEST(TimestampTest, ReadsOnlyBareIntegers) {
  Timestamp t;
  ASSERT_TRUE(decode::Decode(Json(1700000000), t));
  EXPECT_EQ(t.unix_seconds, 1700000000);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(Rfc3339(t), "2023-11-14T22:13:20Z");
  for (const Json& bad : {Json("1700000000"), Json(1.5), Json::array(), Json::object()})
    EXPECT_FALSE(decode::Decode(bad, t)) << bad;
  EXPECT_EQ(Rfc3339(Timestamp{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Timestamp{}.IsZero());
}

TEST(CloudTreeTest, ReadsFoldersFromSlashMembers) {
  // "/Jazz" sits inside "/root" and "/Old" inside "/Jazz", so the reader must recurse two levels.
  // The top-level lastChange, lastFileId and last members sit beside the root, not inside it.
  const Json answer = {{"/root",
                        {{"id", 1},
                         {"count", 2},
                         {"size", 30},
                         {"lastChange", 1700000000},
                         {"unknown", "ignored"},
                         {"download", {{{"id", "d1"}, {"name", "a.flac"}, {"modTime", nullptr}}}},
                         {"/Jazz",
                          {{"id", 2},
                           {"lastChange", 5},
                           {"deletedTime", 6},
                           {"upload", {{{"id", "u1"}, {"name", "b.mp3"}, {"modTime", 7}}}},
                           {"/Old", Json::object()}}}}},
                       {"lastChange", 9},
                       {"lastFileId", 42},
                       {"last", 1}};
  SyncUpstreamResult result;
  ASSERT_TRUE(ReadSyncUpstreamResult(answer, result));
  const SFolder& root = result.root;
  // The member key "/root" gives the name "root": a leading slash marks a folder and is not kept
  // in its name.
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.size, 30);
  EXPECT_EQ(result.last_file_id, 42);
  ASSERT_EQ(root.download.size(), 1u);
  // A null modTime leaves mod_time empty rather than setting a zero time.
  EXPECT_FALSE(root.download[0].mod_time);
  ASSERT_EQ(root.folders.size(), 1u);
  const SFolder& jazz = root.folders[0];
  EXPECT_EQ(jazz.name, "Jazz");
  // Only Jazz carries deletedTime, and only Jazz reads as deleted.
  EXPECT_TRUE(jazz.IsDeleted());
  EXPECT_FALSE(root.IsDeleted());
  ASSERT_EQ(jazz.folders.size(), 1u);
  EXPECT_EQ(jazz.folders[0].name, "Old");
  EXPECT_EQ(jazz.upload[0].mod_time->unix_seconds, 7);
  // kUpload is asked for first, yet root's download d1 comes before Jazz's upload u1. The list
  // follows the tree, taking a folder's files before its subfolders', rather than the order of the
  // kinds.
  auto all = root.FileList({SURFileType::kUpload, SURFileType::kDownload});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "d1");
  EXPECT_EQ(all[1].id, "u1");

  Json quoted = answer;
  // A quoted lastChange is refused here as in the timestamp test, and although it sits under /Jazz
  // the failure still reaches the top-level call.
  quoted["/root"]["/Jazz"]["lastChange"] = "5";
  EXPECT_FALSE(ReadSyncUpstreamResult(quoted, result)) << "a subfolder's error ends the reading";
}

TEST(UploadAnswerTest, ListsUploadsThenDownloadsThenDeletes) {
  // The answer gives the download before the upload and puts the delete in subfolder /A. FileList
  // still returns uploads first, then downloads, then deletes, and an upload's action is 0.
  const Json answer = {{"cmd", "sync"},
                       {"lastSync", 3},
                       {"/root",
                        {{"download", {{{"id", "d"}}}},
                         {"upload", {{{"id", "u"}, {"seek", 10}}}},
                         {"/A", {{"delete", {{{"id", "x"}}}}}}}}};
  UploadResponse response;
  ASSERT_TRUE(ReadUploadResponse(answer, response));
  auto files = response.FileList();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].id, "u");
  EXPECT_EQ(files[0].action, 0u);
  EXPECT_EQ(files[1].id, "d");
  EXPECT_TRUE(files[1].IsDownload());
  EXPECT_TRUE(files[2].IsDelete());
}

TEST(UploadAnswerTest, TellsWhatTheServiceWants) {
  // The table reads as follows: only_check 1 with a seek is a check only; only_check 0 with a seek
  // is a meta upload; both 0 is a full upload. only_check 1 at seek 0, only_check 2 and action 1
  // are none of the three.
  struct Case {
    uint32_t action;
    int64_t only_check, seek;
    bool check, meta, full;
  } cases[] = {
      {0, 1, 5, true, false, false},  {0, 0, 5, false, true, false},
      {0, 0, 0, false, false, true},  {0, 1, 0, false, false, false},
      {0, 2, 5, false, false, false}, {1, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    URFile f{.only_check = c.only_check, .seek = c.seek, .action = c.action};
    EXPECT_EQ(f.IsOnlyCheck(), c.check) << c.only_check << "/" << c.seek;
    EXPECT_EQ(f.IsMetaUpload(), c.meta) << c.only_check << "/" << c.seek;
    EXPECT_EQ(f.IsFullUpload(), c.full) << c.only_check << "/" << c.seek;
  }
}

// AppendCheckHash hashes the 1024 bytes starting at the seek and appends "&bl=" with 40 uppercase
// hex digits. It fails when the file is missing or fewer than 1024 bytes follow the seek, and on
// failure the url is left as it was.
TEST(UploadAnswerTest, AppendsTheHashOf1024BytesAtTheSeek) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "song.flac").string();
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(path, std::ios::binary) << bytes;

  // 2900 + 1024 = 3924 is past the 3000-byte file, so only 100 bytes remain.
  URFile short_of_block{.seek = 2900, .url = "h/u?id=1", .path = path};
  EXPECT_FALSE(AppendCheckHash(short_of_block));
  EXPECT_EQ(short_of_block.url, "h/u?id=1");
  URFile missing{.url = "h/u?id=1", .path = path + ".gone"};
  EXPECT_FALSE(AppendCheckHash(missing));

  URFile file{.seek = 100, .url = "h/u?id=1", .path = path};
  ASSERT_TRUE(AppendCheckHash(file));
  EXPECT_TRUE(std::regex_match(file.url, std::regex("h/u\\?id=1&bl=[0-9A-F]{40}"))) << file.url;
  // 3000 - 1024 = 1976 is the last seek that still finds a whole block.
  URFile exact{.seek = 3000 - 1024, .url = "", .path = path};
  EXPECT_TRUE(AppendCheckHash(exact));
}

// A file with less than one block after the seek has no check hash: the end-of-file error, at
// any seek, and the address unchanged.
TEST(UploadAnswerTest, AFileUnderOneBlockFailsWithTheEndOfFileError) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "short.wav").string();
  std::ofstream(path, std::ios::binary) << std::string(1023, 'x');
  // Seek 1023 lands at the end of the 1023-byte file and 1024 past it. For -1 only the failure and
  // the unchanged url are checked, not which error it is.
  for (int64_t seek : {int64_t{0}, int64_t{1}, int64_t{1023}, int64_t{1024}, int64_t{-1}}) {
    SCOPED_TRACE(seek);
    URFile file{.seek = seek, .url = "h/u?id=1", .path = path};
    const Status appended = AppendCheckHash(file);
    ASSERT_FALSE(appended);
    if (seek >= 0 && seek <= 1023) {
      EXPECT_EQ(appended.error().message(), "unexpected EOF");
    }
    EXPECT_EQ(file.url, "h/u?id=1");
  }
  URFile whole{.seek = 0, .url = "h/u?id=1", .path = path};
  // With "y" appended the file has 1024 bytes, exactly one block from seek 0.
  std::ofstream(path, std::ios::binary | std::ios::app) << "y";  // 1024 bytes: one block at 0
  EXPECT_TRUE(AppendCheckHash(whole));
}

// Folders are written as "/name" members, and the two folders named b give a single member. Keys
// come out in byte order, so "/Album" < "/b" < "files", since '/' sorts before 'f'. A file's path
// is not written, and an empty tree is "{}".
TEST(FileTreeTest, WritesFoldersInKeyOrderAndFilesLast) {
  EXPECT_EQ(FileTreeJson({}).dump(), "{}");
  EXPECT_EQ(FileTreeJson({.folders = {{.name = "Album"}}}).dump(), R"({"/Album":{}})");
  File song{.path = "/m/Album/01.flac",
            .name = "01.flac",
            .sha1 = "s",
            .delta_sha1 = "t",
            .data_sha1 = "d",
            .modification_time = 5,
            .size = 9,
            .type = "flac"};
  FileTree tree{.files = {song},
                .folders = {{.name = "b"}, {.name = "Album", .files = {song}}, {.name = "b"}}};
  EXPECT_EQ(FileTreeJson(tree).dump(),
            R"({"/Album":{"files":[{"name":"01.flac","sha1":"s","deltaSHA1":"t","dataSHA1":"d",)"
            R"("modTime":5,"size":9,"t":"flac"}]},"/b":{},"files":[{"name":"01.flac","sha1":"s",)"
            R"("deltaSHA1":"t","dataSHA1":"d","modTime":5,"size":9,"t":"flac"}]})");
}

TEST(FileTreeTest, NewFileReadsTheFileSystem) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "v1.2");
  struct Case {
    // The type is what follows the last dot of the file name with its case kept. It is empty when
    // the name has no dot, even if a directory does, as in "v1.2/noext".
    std::string relative, name, type;
  } cases[] = {{"song.FLAC", "song.FLAC", "FLAC"},
               {"noext", "noext", ""},
               {"v1.2/noext", "noext", ""},
               {"v1.2/a.b.mp3", "a.b.mp3", "mp3"}};
  for (const Case& c : cases) {
    const auto path = dir.path() / c.relative;
    std::ofstream(path) << "12345";
    auto file = NewFile(path);
    ASSERT_TRUE(file) << c.relative;
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->type, c.type) << c.relative;
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->path, path.string());
    EXPECT_GT(file->modification_time, 1600000000);
  }
  // A file that does not exist gives no File.
  EXPECT_FALSE(NewFile(dir.path() / "missing.mp3"));
}

// Values of password, token and crypted are replaced by eight asterisks at any depth, inside
// arrays too, and other members are kept. Text that is not JSON comes back unchanged.
// DebugDumpWanted holds only for exactly "true": other case, spaces, "1", empty and null are all
// false.
TEST(DebugDumpTest, MasksSecretsAtAnyDepth) {
  EXPECT_EQ(MaskSecrets(R"({"login":{"email":"a@b","password":"p","device":{"token":"t"}}})"),
            R"({"login":{"email":"a@b","password":"********","device":{"token":"********"}}})");
  EXPECT_EQ(MaskSecrets(R"({"answer":{"crypted":"c","list":[{"token":"x"}]}})"),
            R"({"answer":{"crypted":"********","list":[{"token":"********"}]}})");
  EXPECT_EQ(MaskSecrets("not json"), "not json");
  for (const char* value : {"TRUE", "1", "", "true ", "yes"}) EXPECT_FALSE(DebugDumpWanted(value));
  EXPECT_FALSE(DebugDumpWanted(nullptr));
  EXPECT_TRUE(DebugDumpWanted("true"));
}

// Accepted are names of letters, digits, dots, dashes and underscores, an IPv4 address with a
// port, and bracketed IPv6 with a port. Refused are paths, user parts, queries, fragments,
// schemes, empty, non-numeric or six-digit ports, spaces, backslashes, an unclosed bracket and
// text after one.
TEST(HostNameTest, AcceptsOnlyHostsAndPorts) {
  for (const char* good : {"store1.example.com", "127.0.0.1:8443", "[::1]:443", "a-b_c.d"})
    EXPECT_TRUE(IsHostName(good)) << good;
  for (const char* bad : {"", "evil.example/x", "user@host", "host?q", "http://host", "h:", "h:p",
                          "host#x", "a b", "[::1", "host:123456", "h\\x", "[::1]x"})
    EXPECT_FALSE(IsHostName(bad)) << bad;
}

TEST(DeviceTest, NamesThisComputer) {
  Device device = NewDevice();
  // The id is either empty or lowercase hex byte pairs joined by colons, at least two pairs.
  EXPECT_TRUE(std::regex_match(device.id, std::regex("^$|^[0-9a-f]{2}(:[0-9a-f]{2})+$")))
      << device.id;
  EXPECT_FALSE(device.name.empty());
  EXPECT_EQ(device.t, 0);
}

}  // namespace
}  // namespace pellar::qozcloud
