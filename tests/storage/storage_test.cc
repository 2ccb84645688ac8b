/*
 * Tests the two file-backed stores in a fresh TempDir per test. ObjectFileStorage keeps one JSON
 * record in one file: an empty file reads as kNotFound, records round-trip with owner-only mode, a
 * failed write keeps the old record, and construction removes leftover temporaries.
 * KeyValueFileStorage keeps named values in a bucket file and is checked for replace, delete,
 * delete-all, Close, reopening, a second open of a held file giving up after about a second, and
 * bucket names with quotes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "storage/key_value_file_storage.h"
#include "storage/object_file_storage.h"
#include "testing/temp_dir.h"

namespace pellar::storage {
namespace {

using nlohmann::json;

// Returns only the permission bits, such as 0600; st is value-initialised, so a failed stat gives
// 0.
int Mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ObjectFileStorageTest, MissingAndEmptyFileReadAsNotFoundThenRoundTrip) {
  testing::TempDir dir;
  ObjectFileStorage file(dir / "settings");
  ASSERT_TRUE(std::filesystem::exists(dir / "settings"));  // made empty at once
  auto empty = file.Read();
  ASSERT_FALSE(empty);
  // An empty file counts as no record, kNotFound, unlike the undecodable file in the next test.
  EXPECT_TRUE(empty.error().is(ErrorCode::kNotFound));

  // The binary entry checks that byte strings round-trip, not only text, numbers and arrays.
  json record = {{"volume", 0.8}, {"list", {"a", "b"}}, {"secret", json::binary({1, 2, 3})}};
  ASSERT_TRUE(file.Write(record));
  // The file must be readable and writable by its owner alone.
  EXPECT_EQ(Mode(dir / "settings"), 0600);
  auto read = file.Read();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, record);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ObjectFileStorageTest, UndecodableFileIsAnErrorOtherThanNotFound) {
  testing::TempDir dir;
  // Bytes that fail to decode must give an error other than kNotFound, so a damaged file can be
  // told apart from a missing one.
  std::ofstream(dir / "settings") << "\xff\xff not cbor";
  auto read = ObjectFileStorage(dir / "settings").Read();
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().is(ErrorCode::kNotFound));
}

TEST(ObjectFileStorageTest, FailedWriteKeepsTheOldRecord) {
  testing::TempDir dir;
  ObjectFileStorage file(dir / "settings");
  ASSERT_TRUE(file.Write(json{{"v", 1}}));
  ::chmod(dir.path().c_str(), 0500);  // no temporary file can be made now
  // The result is kept rather than asserted, so the folder mode can be restored before any check
  // ends the test. Whether the write fails depends on privileges.
  bool written = static_cast<bool>(file.Write(json{{"v", 2}}));
  ::chmod(dir.path().c_str(), 0700);
  if (::geteuid() != 0) {  // root ignores folder modes
    EXPECT_FALSE(written);
  }
  auto read = file.Read();
  ASSERT_TRUE(read);
  // Either way the file holds a whole record: 2 if the write went through, otherwise the old 1.
  EXPECT_EQ((*read)["v"], written ? 2 : 1);
}

// A kill between the temporary file's creation and its rename leaves it behind; the next
// start removes it, and nothing else.
TEST(ObjectFileStorageTest, OpeningRemovesTemporariesLeftByCutWrites) {
  testing::TempDir dir;
  // Each removed name is the file name, ".tmp-" and six characters. Each kept name has no
  // characters or seven after ".tmp-", a different base name, a different suffix, or a prefix
  // before the name.
  const char* left[] = {"settings.tmp-a1B2c3", "settings.tmp-XXXXXX"};
  const char* kept[] = {"settings.tmp-", "settings.tmp-1234567", "sync-data.tmp-a1B2c3",
                        "settings.bak", "my-settings.tmp-a1B2c3"};
  // The real record is written first, so the test also shows that the cleanup leaves it intact.
  ASSERT_TRUE(ObjectFileStorage(dir / "settings").Write(json{{"v", 1}}));
  for (const char* name : left) std::ofstream(dir / name) << "half a record";
  for (const char* name : kept) std::ofstream(dir / name) << "other";
  // Constructing the store does the cleanup; no read or write happens before the checks.
  ObjectFileStorage file(dir / "settings");
  for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  auto read = file.Read();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ((*read)["v"], 1);
}

TEST(KeyValueFileStorageTest, WriteReadDeleteAndDeleteAll) {
  testing::TempDir dir;
  // Open returns either an error or a pointer to the store; the bucket is the file's own name, as
  // the next check shows.
  auto store = KeyValueFileStorage::Open(dir / "app-data");
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ((*store)->bucket(), "app-data");
  EXPECT_EQ(Mode(dir / "app-data"), 0600);

  auto missing = (*store)->Read("layout");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorCode::kNotFound));

  json value = {{"a", 1}, {"nested", {{"b", {true, nullptr, 2.5, "x"}}}}};
  ASSERT_TRUE((*store)->Write("layout", value));
  ASSERT_TRUE((*store)->Write("other", json{{"c", 3}}));
  ASSERT_TRUE((*store)->Write("layout", json{{"a", 2}}));  // replaces
  EXPECT_EQ(*(*store)->Read("layout"), (json{{"a", 2}}));

  ASSERT_TRUE((*store)->Delete("layout"));
  EXPECT_FALSE((*store)->Read("layout"));
  // Deleting a key that was never stored still succeeds.
  ASSERT_TRUE((*store)->Delete("never-stored"));
  EXPECT_TRUE((*store)->Read("other"));
  ASSERT_TRUE((*store)->DeleteAll());
  EXPECT_FALSE((*store)->Read("other"));
  ASSERT_TRUE((*store)->Close());
  // After Close, operations report kClosed rather than kNotFound.
  EXPECT_TRUE((*store)->Read("other").error().is(ErrorCode::kClosed));
}

TEST(KeyValueFileStorageTest, ValuesSurviveReopening) {
  testing::TempDir dir;
  {
    auto store = KeyValueFileStorage::Open(dir / "app-data");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Write("k", json{{"a", 1}}));
    // The store is closed before the second Open, because a file held open makes another Open fail
    // (see the next test).
    ASSERT_TRUE((*store)->Close());
  }
  auto store = KeyValueFileStorage::Open(dir / "app-data");
  ASSERT_TRUE(store);
  EXPECT_EQ(*(*store)->Read("k"), (json{{"a", 1}}));
}

TEST(KeyValueFileStorageTest, FileHeldOpenElsewhereFailsAfterOneSecond) {
  testing::TempDir dir;
  auto first = KeyValueFileStorage::Open(dir / "app-data");
  ASSERT_TRUE(first);
  auto start = std::chrono::steady_clock::now();
  // The second Open waits on the held file and then fails. The bounds accept 900 ms to 3 s,
  // allowing for scheduling delay.
  auto second = KeyValueFileStorage::Open(dir / "app-data");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("could not open app data file"), std::string::npos);
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(KeyValueFileStorageTest, BucketNameWithQuotesIsJustAName) {
  testing::TempDir dir;
  // A name with quotes, a semicolon and a comment marker must open and round-trip like any other
  // name.
  auto store = KeyValueFileStorage::Open(dir / "odd\"; DROP TABLE x; --");
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE((*store)->Write("k", json(1)));
  EXPECT_EQ(*(*store)->Read("k"), json(1));
}

}  // namespace
}  // namespace pellar::storage
