#include "upload/namer.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"
#include "meta/info.h"

namespace pellar::upload {
namespace {

namespace fs = std::filesystem;

class NamerTest : public UploadTest {
 protected:
  static library::UploadItem Row(const fs::path& path) {
    library::UploadItem row;
    row.set_file_path(path.string());
    return row;
  }
};

// Rows come back named, in the order they were added, whole batches while rows are added and
// the rest at the end, on the adding thread: a file beside a sheet that names it by the
// sheet, one without tags by its name, one that is gone by its name too.
TEST_F(NamerTest, RowsComeBackNamedInTheOrderAddedAWholeBatchAtATime) {
  struct Case {
    fs::path file;
    std::string artist, album, track;
    bool is_album = false;
  };
  const fs::path music = dir_ / "Music";
  std::vector<Case> cases;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    cases.push_back({Tagged(music / "Tagged" / (n + ".flac"),
                            {.title = "Song " + n, .artist = "Band", .album = "Tagged"}),
                     "Band", "Tagged", "Song " + n});
  }
  fs::create_directories(music / "Sheet");
  fs::copy_file(Tone(), music / "Sheet" / "whole.flac");
  testing::WriteFile(music / "Sheet" / "whole.cue",
                     "PERFORMER \"Sheet Band\"\nTITLE \"Sheet Album\"\nFILE \"whole.flac\" WAVE\n"
                     "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n");
  cases.push_back({music / "Sheet" / "whole.flac", "Sheet Band", "Sheet Album", "", true});
  fs::copy_file(Tone(), music / "untagged.flac");
  const std::string untitled_artist(meta::kUntitledArtist), untitled_album(meta::kUntitledAlbum);
  cases.push_back({music / "untagged.flac", untitled_artist, untitled_album, "untagged"});
  cases.push_back({music / "gone.flac", untitled_artist, untitled_album, "gone"});

  const auto adding = std::this_thread::get_id();
  std::vector<size_t> batches;
  std::vector<library::UploadItem> named;
  std::vector<size_t> added_before;  // rows added when each batch came back
  size_t added = 0;
  bool other_thread = false;
  Namer namer(3, [&](std::vector<library::UploadItem>& batch) {
    other_thread |= std::this_thread::get_id() != adding;
    batches.push_back(batch.size());
    added_before.push_back(added);
    named.insert(named.end(), batch.begin(), batch.end());
  });
  for (const Case& c : cases) {
    ++added;  // a row may come back named within its own Add
    namer.Add(Row(c.file));
  }
  namer.Finish();

  EXPECT_FALSE(other_thread);
  ASSERT_EQ(named.size(), cases.size());
  size_t total = 0;
  for (size_t i = 0; i < batches.size(); ++i) {
    total += batches[i];
    // Only the batches of Finish may be short, and only the last one is.
    if (i + 1 < batches.size()) {
      EXPECT_EQ(batches[i], 3u) << i;
    }
    EXPECT_LE(total, added_before[i]);  // never a row before it was added
  }
  EXPECT_EQ(batches.back(), cases.size() % 3);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(named[i].file_path(), cases[i].file.string());
    EXPECT_EQ(named[i].artist(), cases[i].artist);
    EXPECT_EQ(named[i].album(), cases[i].album);
    EXPECT_EQ(named[i].track(), cases[i].track);
    EXPECT_EQ(named[i].is_album(), cases[i].is_album);
  }
}

TEST_F(NamerTest, NothingAddedHandsNothingBack) {
  int calls = 0;
  {
    Namer namer(3, [&](std::vector<library::UploadItem>&) { ++calls; });
  }  // finished by its end
  Namer finished(3, [&](std::vector<library::UploadItem>&) { ++calls; });
  finished.Finish();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace pellar::upload
