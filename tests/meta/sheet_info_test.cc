/*
 * Tests that NewInfo turns a parsed cue sheet, a list of audio files and the sheet's folder into
 * album info: the artist and album from the sheet, one api::Track per kept track, start positions
 * and durations in seconds, and partial flags. MustParse wraps cue::Parse; the durations it passes
 * become the lengths of the sheet's FILE entries in order. When no files are given every track is
 * kept. When files are given, only the tracks of the FILE entries that name them are kept, and a
 * result with no tracks is the error "no one track found".
 */
#include <gtest/gtest.h>

#include "cue/parser.h"
#include "meta/info.h"

namespace pellar::meta {
namespace {

// A failed parse is reported but does not stop the test: value_or hands on an empty Sheet, and
// NewInfo then fails with "no one track found" as in the empty-sheet case.
cue::Sheet MustParse(std::string_view text, const std::vector<double>& durations) {
  auto sheet = cue::Parse(text, durations);
  EXPECT_TRUE(sheet) << sheet.error().message();
  return sheet.value_or(cue::Sheet{});
}

// Two FILE entries: CD1/Album.flac holds One and Two, and Bonus.wav holds a single track. Track
// Two has a pregap (INDEX 00 at 1:00, INDEX 01 at 1:02), its own PERFORMER and an unquoted TITLE.
constexpr std::string_view kTwoDiscs =
    "PERFORMER \"Sheet Artist\"\nTITLE \"Sheet Album\"\n"
    "FILE \"CD1/Album.flac\" WAVE\n"
    "TRACK 01 AUDIO\nTITLE One\nINDEX 01 00:00:00\n"
    "TRACK 02 AUDIO\nTITLE Two\nPERFORMER Guest\nINDEX 00 01:00:00\nINDEX 01 01:02:00\n"
    "FILE \"Bonus.wav\" WAVE\n"
    "TRACK 01 AUDIO\nTITLE Bonus\nINDEX 01 00:00:00\n";

TEST(NewInfoTest, EveryTrackWhenNoFilesAreGiven) {
  // The durations 200 and 30 are the lengths in seconds of the two FILE entries, in sheet order.
  auto info = NewInfo(MustParse(kTwoDiscs, {200, 30}), {}, "/music");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->artist.name(), "Sheet Artist");
  // Here the normalized name is the name in lower case.
  EXPECT_EQ(info->artist.normalizedname(), "sheet artist");
  EXPECT_EQ(info->album.name(), "Sheet Album");
  ASSERT_TRUE(info->cue);
  // TracksCount counts the tracks of both FILE entries together.
  EXPECT_EQ(info->cue->TracksCount(), 3);
  ASSERT_EQ(info->tracks.size(), 3u);

  const api::Track& one = info->tracks[0];
  EXPECT_EQ(one.name(), "One");
  EXPECT_EQ(one.artistname(), "Sheet Artist");
  EXPECT_EQ(one.albumartistname(), "Sheet Artist");
  EXPECT_EQ(one.albumname(), "Sheet Album");
  EXPECT_EQ(one.tracknumber(), 1u);
  EXPECT_EQ(one.startposition(), 0);
  // One ends where Two's INDEX 01 begins (1:02, so 62 s), not at its INDEX 00, so the pregap is
  // counted in One.
  EXPECT_EQ(one.duration(), 62);
  // The track shares its file with another track.
  EXPECT_TRUE(one.partial().v());

  const api::Track& two = info->tracks[1];
  // A track's own PERFORMER overrides the sheet's.
  EXPECT_EQ(two.artistname(), "Guest");
  EXPECT_EQ(two.startposition(), 62);
  // The last track of a file runs to that file's end: 200 − 62 = 138.
  EXPECT_EQ(two.duration(), 138);

  const api::Track& bonus = info->tracks[2];
  // The only track of Bonus.wav spans the whole 30-second file.
  EXPECT_EQ(bonus.duration(), 30);
  // The flag is set even when it is false.
  EXPECT_TRUE(bonus.has_partial());
  EXPECT_FALSE(bonus.partial().v());  // the only track of its file
}

TEST(NewInfoTest, FilesMatchByTheirWholeNameLessExtension) {
  const cue::Sheet sheet = MustParse(kTwoDiscs, {200});
  // The sheet's names keep their folders: the same name in another folder is not theirs.
  auto album = NewInfo(sheet, {"/music/Album.flac"}, "/music");
  // The sheet's entry is CD1/Album.flac, so Album.flac directly in /music does not match it.
  ASSERT_FALSE(album);
  EXPECT_EQ(album.error().message(), "no one track found");

  // Bonus.flac matches the sheet's Bonus.wav once both lose their extensions.
  auto bonus = NewInfo(sheet, {"/music/Bonus.flac"}, "/music");
  ASSERT_TRUE(bonus) << bonus.error().message();
  ASSERT_EQ(bonus->tracks.size(), 1u);
  EXPECT_EQ(bonus->tracks[0].name(), "Bonus");
  // Only one duration was passed, so the second FILE entry's length is zero.
  EXPECT_EQ(bonus->tracks[0].duration(), 0);  // its length was not given

  // An empty sheet fails the same way, even with no files given.
  auto empty = NewInfo(cue::Sheet{}, {}, "/music");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "no one track found");
}

// Read from its folder, a sheet's FILE names are paths relative to that folder.
TEST(NewInfoTest, FilesMatchRelativeToTheSheetsFolder) {
  // Only the first FILE entry gets a length; the checks here look at names only.
  const cue::Sheet sheet = MustParse(kTwoDiscs, {200});
  struct Case {
    std::filesystem::path file;
    std::vector<std::string> names;
  } cases[] = {
      {"/music/CD1/Album.flac", {"One", "Two"}},
      {"/music/./CD1/../CD1/Album.wav", {"One", "Two"}},
      {"/music/Bonus.flac", {"Bonus"}},
      {"/music/Album.flac", {}},
      {"/other/CD1/Album.flac", {}},
  };
  // Each file is matched on its own, against the sheet's folder /music.
  for (const Case& c : cases) {
    auto info = NewInfo(sheet, {c.file}, "/music");
    std::vector<std::string> names;
    // On error the loop runs over an empty vector, so names stays empty.
    for (const auto& track : info ? info->tracks : std::vector<api::Track>{})
      names.push_back(track.name());
    EXPECT_EQ(names, c.names) << c.file;
    if (c.names.empty()) {
      // Every case that keeps no track must fail with this message.
      EXPECT_EQ(info.error().message(), "no one track found") << c.file;
    }
  }
  // With no files at all, the tracks of both FILE entries are kept.
  auto all = NewInfo(sheet, {}, "/music");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->tracks.size(), 3u);
}

TEST(NewInfoTest, NoFallBackTexts) {
  // A sheet with no TITLE or PERFORMER and no durations, matched by extension to a.flac.
  auto info = NewInfo(MustParse("FILE a.wav WAVE\nTRACK 01 AUDIO\n", {}), {"/x/a.flac"}, "/x");
  ASSERT_TRUE(info);
  // Missing texts stay empty; no name is taken from the file or elsewhere.
  EXPECT_EQ(info->artist.name(), "");
  EXPECT_EQ(info->album.name(), "");
  EXPECT_EQ(info->tracks[0].name(), "");
  // A file's only track is not partial.
  EXPECT_FALSE(info->tracks[0].partial().v());
}

TEST(NewInfoTest, TwelveTracksArePartial) {
  std::string text = "FILE a.wav WAVE\n";
  for (int i = 1; i <= 12; ++i) {
    // Track numbers are not zero-padded, and INDEX 01 of track i is at minute i − 1, so each track
    // starts a minute after the one before.
    text += "TRACK " + std::to_string(i) + " AUDIO\nINDEX 01 " + std::to_string(i - 1) + ":00:00\n";
  }
  auto info = NewInfo(MustParse(text, {1000}), {"/x/a.ape"}, "/x");
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_EQ(info->tracks.size(), 12u);
  // Every track shares its file with the other eleven.
  for (const api::Track& track : info->tracks) EXPECT_TRUE(track.partial().v());
  // Track 11 (index 10) runs from 600 s to 660 s, so 60 s.
  EXPECT_EQ(info->tracks[10].duration(), 60);
  EXPECT_EQ(info->tracks[11].startposition(), 660);
  // The last track runs to the file's end: 1000 − 660 = 340.
  EXPECT_EQ(info->tracks[11].duration(), 340);
}

}  // namespace
}  // namespace pellar::meta
