/*
 * Tests IsDir and IsHiddenOrSystem against a small tree that SetUp builds in a temporary
 * directory: a .git folder, a music folder holding one file, and a hidden file.
 */
#include "lib/utils/file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace pellar::utils {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  // SetUp runs before each test, so every case sees the same fresh tree.
  void SetUp() override {
    fs::create_directories(root_ / ".git");
    fs::create_directories(root_ / "music");
    std::ofstream(root_ / "music" / "song.flac") << "x";
    std::ofstream(root_ / ".hidden") << "x";
  }
  pellar::testing::TempDir root_;
};

TEST_F(FileTest, IsDirOnlyForExistingFolders) {
  EXPECT_TRUE(IsDir(root_ / "music"));
  EXPECT_TRUE(IsDir(root_ / ".git"));
  EXPECT_FALSE(IsDir(root_ / "music" / "song.flac"));
  EXPECT_FALSE(IsDir(root_ / "missing"));
  // An empty path counts as no directory rather than an error.
  EXPECT_FALSE(IsDir(""));
}

// Only the last element of the path decides, and a trailing slash does not hide it. A path that
// does not exist is judged by its name alone, and "/" has no name, so it is not hidden.
TEST_F(FileTest, HiddenMeansTheLastElementBeginsWithADot) {
  struct Case {
    fs::path path;
    bool want;
  } cases[] = {
      {root_ / ".git", true},
      {root_ / ".git/", true},
      {root_ / ".hidden", true},
      {root_ / "music", false},
      {root_ / "music" / "song.flac", false},
      {root_ / ".git" / "config", false},  // only the last element counts
      {root_ / ".not-there", true},        // decided by the name alone
      {"relative/.cache", true},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHiddenOrSystem(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace pellar::utils
