/*
 * Tests NamesFile and FilePath, which resolve a sheet's FILE name against the folder of the sheet,
 * and SheetFor, which finds the cue sheet lying beside an audio file. NamesFile's last argument
 * chooses whether both names lose their extensions before they are compared. The table shows
 * backslashes taken as separators, "." and ".." resolved, names compared case by case, and only
 * the last extension dropped. SheetFor is run on real tones in a temporary folder, beside three
 * sheets that each name their file in a different way.
 */
#include "meta/sheet_search.h"

#include <gtest/gtest.h>

#include "cue/parser.h"
#include "media_fixtures/media_fixtures.h"
#include "meta/cue_files.h"

namespace pellar::meta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// FILE names with dots and extensions, each as a sheet in `folder` writes it, against a path:
// whether it names the path exactly, and whether once both lose their extensions.
TEST(NamesFileTest, FileNamesWithDotsAndExtensions) {
  // Each case is one FILE line read from one folder, with the expected answers for an exact match
  // and for a match once extensions are dropped.
  const struct {
    const char* folder;
    const char* line;  // the sheet's FILE line
    const char* path;
    bool exactly, without_extensions;
  } cases[] = {
      {"/m/CD2", R"(FILE "..\CD1\a.flac" WAVE)", "/m/CD1/a.flac", true, true},
      {"/m/CD2", R"(FILE "..\CD1\a.flac" WAVE)", "/m/CD2/a.flac", false, false},
      {"/m", R"(FILE "./a.flac" WAVE)", "/m/a.flac", true, true},
      {"/m", R"(FILE ".\CD1\.\a.flac" WAVE)", "/m/CD1/a.flac", true, true},
      {"/m/CD1", R"(FILE "../a.flac" WAVE)", "/m/a.flac", true, true},
      {"/m", R"(FILE "CD1/../CD1/a.wav" WAVE)", "/m/CD1/a.flac", false, true},
      {"/m", R"(FILE "a.wav" WAVE)", "/m/a.flac", false, true},
      {"/m", R"(FILE "a.wav" WAVE)", "/m/./a.wav", true, true},
      {"/m", R"(FILE "a.b.flac" WAVE)", "/m/a.b.flac", true, true},
      {"/m", R"(FILE "a.b.wav" WAVE)", "/m/a.b.flac", false, true},
      {"/m", R"(FILE "a.b.wav" WAVE)", "/m/a.flac", false, false},
      {"/m", R"(FILE "a" WAVE)", "/m/a.flac", false, true},
      {"/m", R"(FILE "CD1.old\a.wav" WAVE)", "/m/CD1.old/a.flac", false, true},
      {"/m", R"(FILE "CD1.old\a" WAVE)", "/m/CD1.flac", false, false},
      {"/m", R"(FILE "a.flac" WAVE)", "/m/A.flac", false, false},
  };
  // A single empty track is added after the FILE line so that Parse accepts the sheet.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.line + " " + c.path);
    auto sheet = cue::Parse(std::string(c.line) + "\nTRACK 01 AUDIO\n", {});
    ASSERT_TRUE(sheet) << sheet.error().message();
    // at(0) throws if the line yielded no FILE entry.
    const cue::File& file = sheet->files.at(0);
    EXPECT_EQ(NamesFile(c.folder, file, c.path, false), c.exactly);
    EXPECT_EQ(NamesFile(c.folder, file, c.path, true), c.without_extensions);
    // For exact matches FilePath gives the normalized path, so "/m/./a.wav" is expected as
    // "/m/a.wav".
    if (c.exactly) {
      EXPECT_EQ(FilePath(c.folder, file), fs::path(c.path).lexically_normal());
    }
  }
}

// A sheet naming "Album.wav" for the WAV rip and one naming "Album.flac", beside both files:
// each file takes the tracks of the sheet that names it exactly, whatever the sheets' order.
TEST(SheetForTest, TheSheetNamingTheFileExactlyWins) {
  TempDir dir;
  const fs::path album = dir / "Album";
  fs::create_directories(album);
  // The WAV and the FLAC have different lengths, so the duration set on the found sheet shows
  // which file it was measured against.
  ASSERT_TRUE(testing::MakeTone(album / "Album.wav", "-c:a pcm_s16le", 1.0));
  ASSERT_TRUE(testing::MakeTone(album / "Album.flac", "-c:a flac", 2.0));
  ASSERT_TRUE(testing::MakeTone(album / "Disc.flac", "-c:a flac", 1.0));
  // Builds a one-track sheet whose TITLE identifies it.
  const auto sheet = [](const std::string& file, const std::string& title) {
    return "TITLE \"" + title + "\"\nFILE \"" + file +
           "\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  };
  WriteFile(album / "a wav rip.cue", sheet("Album.wav", "From the WAV rip"));
  // "./Album.flac" names Album.flac exactly, and "Album.wav" also matches it without extensions,
  // so the exact sheet must win over the sheet sorted before it.
  WriteFile(album / "b flac.cue", sheet("./Album.flac", "From the FLAC"));
  // "..\Album\Disc.wav" resolves to Disc.wav inside Album and matches Disc.flac only once the
  // extensions are dropped.
  WriteFile(album / "c disc.cue", sheet("..\\Album\\Disc.wav", "From the disc"));
  const struct {
    const char* file;
    const char* title;
    double length;
  } cases[] = {
      {"Album.wav", "From the WAV rip", 1},
      {"Album.flac", "From the FLAC", 2},
      {"Disc.flac", "From the disc", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The outer result carries errors and the inner value tells whether a sheet was found, so both
    // are asserted.
    auto found = SheetFor(album / c.file);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(*found);
    // folder is the folder the sheet was found in.
    EXPECT_EQ((*found)->folder, album);
    EXPECT_EQ((*found)->sheet.title, c.title);
    ASSERT_EQ((*found)->sheet.files.size(), 1u);
    EXPECT_EQ((*found)->sheet.files[0].duration, c.length);
  }
}

}  // namespace
}  // namespace pellar::meta
