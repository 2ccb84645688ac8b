/*
 * Tests Write7z, Extract and Validate in a temporary directory. The tests check that folders,
 * files and links come out with their permissions, that an existing file is replaced, that stored
 * archives round-trip, and that entries leading outside the destination are refused. Make writes
 * each archive and Dest makes each output folder under one numbered TempDir, so cases in a loop
 * never share files. A last test loads the library table directly.
 */
#include "lib/archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/archive/library.h"
#include "testing/temp_dir.h"

namespace pellar::archive {
namespace {
namespace fs = std::filesystem;
using Kind = Entry::Kind;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat reads a symlink's own mode, not the mode of its target. On failure st stays zeroed and the
// result is 0.
int Mode(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class ArchiveTest : public ::testing::Test {
 protected:
  fs::path Make(const std::vector<Entry>& entries) {
    // count_ is shared with Dest, so archive and folder names never repeat within a test.
    fs::path path = dir_ / ("a" + std::to_string(count_++) + ".7z");
    EXPECT_TRUE(Write7z(path, entries).has_value());
    return path;
  }
  fs::path Dest() {
    fs::path dest = dir_ / ("out" + std::to_string(count_++));
    fs::create_directory(dest);
    return dest;
  }
  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(ArchiveTest, ExtractsFoldersFilesAndLinksWithTheirPermissions) {
  fs::path src = Make({{"bin", Kind::kFolder, "", 0755},
                       {"bin/pellar", Kind::kFile, "program", 0755},
                       {"bin/readme", Kind::kFile, "text", 0644},
                       {"bin/shared", Kind::kFile, "from windows", 0666},
                       {"bin/latest", Kind::kSymlink, "pellar", 0777}});
  fs::path dest = Dest();
  int64_t read = 0;
  auto extracted = Extract(src, dest, [&](int64_t n) { read += n; });
  ASSERT_TRUE(extracted.has_value()) << extracted.error().message();
  // The progress callback's byte counts add up to at least the archive's size.
  EXPECT_GE(read, static_cast<int64_t>(fs::file_size(src)));
  EXPECT_EQ(Mode(dest / "bin"), 0755);
  EXPECT_EQ(Read(dest / "bin/pellar"), "program");
  EXPECT_EQ(Mode(dest / "bin/pellar"), 0755);
  EXPECT_EQ(Mode(dest / "bin/readme"), 0644);
  EXPECT_EQ(Mode(dest / "bin/shared"), 0644);  // group and other never write
  EXPECT_EQ(fs::read_symlink(dest / "bin/latest"), "pellar");
}

TEST_F(ArchiveTest, ExtractingOverALongerFileLeavesExactlyTheEntry) {
  fs::path dest = Dest();
  // The old content is longer than "new", so any leftover bytes would show if the entry were
  // written without truncating the file.
  std::ofstream(dest / "f") << "a much longer old content";
  ASSERT_TRUE(Extract(Make({{"f", Kind::kFile, "new"}}), dest).has_value());
  EXPECT_EQ(Read(dest / "f"), "new");
}

TEST_F(ArchiveTest, AStoredArchiveKeepsTheBytesUncompressed) {
  const std::string data(100000, 'a');
  fs::path src = dir_ / "stored.7z";
  ASSERT_TRUE(Write7z(src, {{"f", Kind::kFile, data}}, {.store = true}).has_value());
  // 100,000 identical bytes would compress far below their size, so a file larger than the data
  // shows they were stored as they are.
  EXPECT_GT(fs::file_size(src), data.size());
  fs::path dest = Dest();
  ASSERT_TRUE(Extract(src, dest).has_value());
  EXPECT_EQ(Read(dest / "f"), data);
}

TEST_F(ArchiveTest, RefusesEntriesThatLeadOutOfTheDestination) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"dot-dot name", {{"../escaped", Kind::kFile, "x"}}},
      {"dot-dot inside", {{"a", Kind::kFolder, "", 0755}, {"a/../../escaped", Kind::kFile, "x"}}},
      {"absolute name", {{"/tmp/pellar-escaped", Kind::kFile, "x"}}},
      {"link out", {{"link", Kind::kSymlink, "../"}}},
      {"absolute link", {{"link", Kind::kSymlink, "/etc"}}},
      {"through a link",
       {{"sub", Kind::kFolder, "", 0755},
        {"link", Kind::kSymlink, "sub"},
        {"link/escaped", Kind::kFile, "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case extracts into outer/dest, so a file escaping one level up would appear as
    // outer/escaped.
    fs::path outer = Dest();
    fs::path dest = outer / "dest";
    fs::create_directory(dest);
    fs::path src = Make(c.entries);
    EXPECT_FALSE(Extract(src, dest).has_value());
    EXPECT_FALSE(fs::exists(outer / "escaped"));
    // The through-a-link case may not write even through a link that points inside dest.
    EXPECT_FALSE(fs::exists(dest / "sub/escaped"));
  }
  EXPECT_FALSE(fs::exists("/tmp/pellar-escaped"));

  // Behind links to folders that are there, inside the destination and outside it, as a
  // destination used before may hold them.
  const Case behind_existing[] = {
      {"through a link to a folder inside", {{"in/escaped", Kind::kFile, "x"}}},
      {"through a link to a folder outside", {{"out/escaped", Kind::kFile, "x"}}},
  };
  for (const Case& c : behind_existing) {
    SCOPED_TRACE(c.what);
    fs::path outer = Dest();
    fs::path dest = outer / "dest";
    // in links to a folder inside dest and out links to the folder holding dest; both exist before
    // extraction.
    fs::create_directories(dest / "sub");
    fs::create_directory_symlink("sub", dest / "in");
    fs::create_directory_symlink(outer, dest / "out");
    EXPECT_FALSE(Extract(Make(c.entries), dest).has_value());
    EXPECT_FALSE(fs::exists(outer / "escaped"));
    EXPECT_FALSE(fs::exists(dest / "sub/escaped"));
  }
}

TEST_F(ArchiveTest, ACutOrForeignArchiveIsAnError) {
  // Half of an archive holding 100,000 bytes must fail to extract.
  std::string whole = Read(Make({{"f", Kind::kFile, std::string(100000, 'x')}}));
  fs::path cut = dir_ / "cut.7z";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_FALSE(Extract(cut, Dest()).has_value());
  fs::path text = dir_ / "text.7z";
  std::ofstream(text) << "not an archive";
  // Validate refuses plain text and a missing file, and accepts a real archive.
  EXPECT_FALSE(Validate(text).has_value());
  EXPECT_FALSE(Validate(dir_ / "missing.7z").has_value());
  EXPECT_TRUE(Validate(Make({{"f", Kind::kFile, "x"}})).has_value());
}

// The table binds from the library of the headers it is built with; a library that is
// missing is named in the error.
TEST(ArchiveLibraryTest, TheTableBindsAndAMissingLibraryIsNamed) {
  // Library::kFile is the library the table loads by default. The error for a missing library
  // includes the dynamic loader's own reason.
  auto table = dynlib::Load<Library>(Library::kFile);
  EXPECT_TRUE(table) << table.error().message();
  auto older = dynlib::Load<Library>("libarchive.so.12");
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message(),
            "could not load libarchive.so.12: cannot open shared object file: No such file or "
            "directory");
}

}  // namespace
}  // namespace pellar::archive
