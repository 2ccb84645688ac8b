/*
 * Checks which cover image FindInDir picks from an "Album" folder. Each case builds its files
 * fresh and compares the result with the expected path below "Album", or with an empty path when
 * nothing should match. The cases cover name prefixes, size ties, which image endings count, and
 * whether subfolders are entered. A second test requires that a missing folder and a folder linked
 * into itself both end with an empty path.
 */
#include "artwork/find_in_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixtures/media_fixtures.h"

namespace pellar::artwork {
namespace {

// A file a case writes, filled with `size` 'x' bytes so that its size decides which match wins.
struct FileOfSize {
  std::string path;  // below the test's folder "Album"
  size_t size;
};

struct Case {
  const char* name;
  std::vector<FileOfSize> files;
  std::string expected;  // below "Album"; "" for none
};

TEST(FindInDirTest, PicksTheLargestNamedImageAndStopsEnteringFolders) {
  const std::vector<Case> cases = {
      {"the folder's own name, larger, wins", {{"album.png", 100}, {"Cover.jpg", 50}}, "album.png"},
      {"equal sizes keep the first found", {{"cover.jpg", 10}, {"front.jpg", 10}}, "cover.jpg"},
      {"a later folder is skipped once found",
       {{"cover.jpg", 10}, {"scans/front.jpg", 500}},
       "cover.jpg"},
      {"an earlier folder is entered", {{"a/front.jpg", 500}, {"cover.jpg", 10}}, "a/front.jpg"},
      {"no prefix", {{"back.jpg", 10}}, ""},
      {"no stem", {{".jpg", 10}}, ""},
      {"not an image ending", {{"cover.txt", 10}}, ""},
      {"a partial ending passes", {{"cover.jp", 10}}, "cover.jp"},
      {"a bare dot passes", {{"folder.", 10}}, "folder."},
      {"upper case names", {{"FRONT.JPEG", 10}}, "FRONT.JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own temporary folder, so files from earlier cases never compete.
    testing::TempDir dir;
    const auto album = dir / "Album";
    std::filesystem::create_directories(album);
    for (const FileOfSize& f : c.files) {
      // For nested paths such as "scans/front.jpg" this creates the subfolder; for a top-level
      // file the parent is Album, which already exists.
      std::filesystem::create_directories((album / f.path).parent_path());
      testing::WriteFile(album / f.path, std::string(f.size, 'x'));
    }
    const auto found = FindInDir(album);
    // An empty `expected` stands for the default-constructed path that FindInDir returns when
    // nothing matches.
    EXPECT_EQ(found, c.expected.empty() ? std::filesystem::path() : album / c.expected);
  }
}

TEST(FindInDirTest, AMissingFolderAndALinkLoopFindNothing) {
  testing::TempDir dir;
  EXPECT_EQ(FindInDir(dir / "missing"), std::filesystem::path());
  std::filesystem::create_directories(dir / "Album");
  // The link points back at Album, so following it would recurse without end; the search must
  // still stop and return nothing, because the folder holds no image.
  std::filesystem::create_directory_symlink(dir / "Album", dir / "Album" / "loop");
  EXPECT_EQ(FindInDir(dir / "Album"), std::filesystem::path());
}

}  // namespace
}  // namespace pellar::artwork
