#include "upload/cue_meta.h"

#include <gtest/gtest.h>

#include <tuple>

#include "fixture.h"
#include "lib/encoding/encoding.h"
#include "lib/encoding/legacy_text.h"
#include "meta/info.h"
#include "meta/sheet_search.h"

namespace pellar::upload {
namespace {

namespace fs = std::filesystem;

class CueMetaTest : public UploadTest {};

// Two FILE entries of two tracks each: a.flac (2 s) and b.flac (3 s).
constexpr const char* kTwoFiles = R"(PERFORMER "Band"
TITLE "Double"
FILE "a.flac" WAVE
  TRACK 01 AUDIO
    TITLE "A1"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "A2"
    INDEX 01 00:01:00
FILE "b.flac" WAVE
  TRACK 03 AUDIO
    TITLE "B1"
    INDEX 01 00:00:00
  TRACK 04 AUDIO
    TITLE "B2"
    INDEX 01 00:01:00
)";

TEST_F(CueMetaTest, EveryFileOfASheetEndsAtItsOwnLength) {
  const fs::path album = dir_ / "Double";
  fs::create_directories(album);
  ASSERT_TRUE(testing::MakeTone(album / "a.flac", "-c:a flac", 2.0));
  ASSERT_TRUE(testing::MakeTone(album / "b.flac", "-c:a flac", 3.0));
  testing::WriteFile(album / "double.cue", kTwoFiles);

  struct Case {
    const char* file;
    std::vector<std::string> names;
    std::vector<double> starts, durations;
  };
  for (const Case& c : {Case{"a.flac", {"A1", "A2"}, {0, 1}, {1, 1}},
                        Case{"b.flac", {"B1", "B2"}, {0, 1}, {1, 2}}}) {
    SCOPED_TRACE(c.file);
    meta::Info info = meta::Parse(album / c.file);
    MetaFromCUE(album / c.file, info);
    ASSERT_EQ(info.tracks.size(), c.names.size());
    EXPECT_EQ(info.album.name(), "Double");
    EXPECT_EQ(info.artist.name(), "Band");
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(info.tracks[i].name(), c.names[i]);
      EXPECT_DOUBLE_EQ(info.tracks[i].startposition(), c.starts[i]);
      EXPECT_DOUBLE_EQ(info.tracks[i].duration(), c.durations[i]);
    }
  }
}

TEST_F(CueMetaTest, OneTrackOfAFileTakesItsPropertiesFromTheTags) {
  const fs::path album = dir_ / "Single";
  Tagged(album / "one.flac", {.title = "Tagged title"});
  Tagged(album / "two.flac", {.title = "Other"});
  testing::WriteFile(album / "single.cue", R"(PERFORMER "P"
TITLE "Sheet album"
FILE "one.flac" WAVE
  TRACK 01 AUDIO
    TITLE "From the sheet"
    INDEX 01 00:00:00
FILE "two.flac" WAVE
  TRACK 02 AUDIO
    TITLE "Second"
    INDEX 01 00:00:00
)");
  meta::Info info = meta::Parse(album / "one.flac");
  const uint32_t rate = info.tracks.at(0).samplerate();
  ASSERT_GT(rate, 0u);
  MetaFromCUE(album / "one.flac", info);
  ASSERT_EQ(info.tracks.size(), 1u);
  EXPECT_EQ(info.tracks[0].name(), "From the sheet");
  EXPECT_EQ(info.tracks[0].samplerate(), rate);
  EXPECT_DOUBLE_EQ(info.tracks[0].duration(), 2);
  EXPECT_EQ(info.tracks[0].tracktotal(), 2u);

  // A file no sheet names keeps its tags.
  meta::Info alone = meta::Parse(Tagged(dir_ / "Alone" / "x.flac", {.title = "Mine"}));
  MetaFromCUE(dir_ / "Alone" / "x.flac", alone);
  EXPECT_EQ(alone.tracks.at(0).name(), "Mine");
}

// However the sheet spells the path of its file, the file's one track completes from its tags.
TEST_F(CueMetaTest, EverySpellingOfTheFileCompletesItsTrack) {
  const struct {
    const char* named;  // as the sheet's FILE line writes it
    fs::path file;      // below the sheet's folder
  } cases[] = {
      {"CD1\\\\a.wav", "CD1/a.flac"},
      {".\\a.wav", "a.flac"},
      {"CD1/../CD1/a.wav", "CD1/a.flac"},
      {"./CD1//a.flac", "CD1/a.flac"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const fs::path album = dir_ / ("Album " + std::to_string(++n));
    const fs::path path = Tagged(album / c.file, {.title = "Tagged"});
    testing::WriteFile(album / "album.cue",
                       std::string("PERFORMER \"P\"\nTITLE \"Sheet album\"\n") + "FILE \"" +
                           c.named + "\" WAVE\n  TRACK 01 AUDIO\n" +
                           "    TITLE \"From the sheet\"\n    INDEX 01 00:00:00\n" +
                           "FILE \"other.wav\" WAVE\n  TRACK 02 AUDIO\n" +
                           "    INDEX 01 00:00:00\n");
    meta::Info info = meta::Parse(path);
    const uint32_t rate = info.tracks.at(0).samplerate();
    const uint32_t bitrate = info.tracks.at(0).bitrate();
    ASSERT_GT(rate, 0u);
    ASSERT_GT(bitrate, 0u);
    MetaFromCUE(path, info);
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_EQ(info.tracks[0].name(), "From the sheet");
    EXPECT_EQ(info.tracks[0].samplerate(), rate);
    EXPECT_EQ(info.tracks[0].bitrate(), bitrate);
    EXPECT_DOUBLE_EQ(info.tracks[0].duration(), 2);
    EXPECT_EQ(info.tracks[0].tracktotal(), 2u);
  }
}

// A two-disc album as Windows rippers lay it out: the sheet above the disc folders names each
// file by its folder, with a backslash and the extension of the WAV it was ripped to.
TEST_F(CueMetaTest, SheetAboveTheDiscFoldersNamesTheirFiles) {
  const fs::path album = dir_ / "Double";
  fs::create_directories(album / "CD1");
  fs::create_directories(album / "Disc 2" / "Audio");
  ASSERT_TRUE(testing::MakeTone(album / "CD1" / "01 a.flac", "-c:a flac", 2.0));
  ASSERT_TRUE(testing::MakeTone(album / "Disc 2" / "Audio" / "b.flac", "-c:a flac", 3.0));
  std::string sheet = kTwoFiles;
  sheet.replace(sheet.find("\"a.flac\""), 8, "\"CD1\\01 a.wav\"");
  sheet.replace(sheet.find("\"b.flac\""), 8, "\"Disc 2\\Audio\\b.flac\"");
  std::string crlf;
  for (char c : sheet) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  testing::WriteFile(album / "double.cue", crlf);

  struct Case {
    fs::path file;
    std::vector<std::string> names;
    std::vector<double> durations;
    std::vector<double> file_durations;  // the sheet's FILE lengths, each from its own file
  } cases[] = {
      {album / "CD1" / "01 a.flac", {"A1", "A2"}, {1, 1}, {2, 3}},
      {album / "Disc 2" / "Audio" / "b.flac", {"B1", "B2"}, {1, 2}, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    meta::Info info = meta::Parse(c.file);
    MetaFromCUE(c.file, info);
    ASSERT_EQ(info.tracks.size(), c.names.size());
    EXPECT_EQ(info.album.name(), "Double");
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(info.tracks[i].name(), c.names[i]);
      EXPECT_DOUBLE_EQ(info.tracks[i].duration(), c.durations[i]);
    }
    auto found = meta::SheetFor(c.file);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->folder, album);
    std::vector<double> lengths;
    for (const cue::File& file : (*found)->sheet.files) lengths.push_back(file.duration);
    EXPECT_EQ(lengths, c.file_durations);
  }

  // The same names from a folder the sheet does not stand in name nothing.
  fs::create_directories(dir_ / "Elsewhere" / "CD1");
  ASSERT_TRUE(testing::MakeTone(dir_ / "Elsewhere" / "CD1" / "01 a.flac", "-c:a flac", 1.0));
  auto none = meta::SheetFor(dir_ / "Elsewhere" / "CD1" / "01 a.flac");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Legacy sheets beside audio files named on another system than the one the sheet reads as: the
// FILE names are also tried in their other plausible readings and as their bytes, and the
// tracks complete from whichever spelling found the file.
TEST_F(CueMetaTest, LegacySheetsFindTheirFilesHoweverTheNamesDecode) {
  const std::string kino = testing::Iconv("Кино", "CP1251");
  const struct {
    const char* name;
    const char* locale;
    const char* charset;                          // of the sheet
    std::string performer, title, first, second;  // the FILE names and the track titles
    fs::path first_file, second_file;             // on disk, below CD1
  } cases[] = {
      {"Cp1252UnderRussian", "ru_RU.UTF-8", "CP1252", "Édith Piaf", "Chansons françaises",
       "01 - Café Noël", "02 - Déjà vu", "01 - Café Noël.wav", "02 - Déjà vu.wav"},
      {"Cp1252UnderC", "C.UTF-8", "CP1252", "Édith Piaf", "Chansons françaises", "01 - Café Noël",
       "02 - Déjà vu", "01 - Café Noël.wav", "02 - Déjà vu.wav"},
      // Latin-1 names on disk, as copied from an old disk.
      {"Latin1BytesOnDisk", "ru_RU.UTF-8", "LATIN1", "Édith Piaf", "Chansons françaises",
       "01 - Café Noël", "02 - Déjà vu", testing::Iconv("01 - Café Noël.wav", "LATIN1"),
       testing::Iconv("02 - Déjà vu.wav", "LATIN1")},
      // A Russian sheet whose file a Western program named, reading the bytes as Windows-1252.
      {"Cp1251NamedInWindows1252", "ru_RU.UTF-8", "CP1251", "Кино", "Группа крови", "01 - Кино",
       "02 - Кино", "01 - " + encoding::FromWindows1252(kino) + ".wav",
       "02 - " + encoding::FromWindows1252(kino) + ".wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    encoding::Init(testing::LanguagesOf(c.locale));
    const fs::path album = dir_ / c.name;
    fs::create_directories(album / "CD1");
    ASSERT_TRUE(testing::MakeTone(album / "CD1" / c.first_file, "-c:a pcm_s16le", 2.0));
    ASSERT_TRUE(testing::MakeTone(album / "CD1" / c.second_file, "-c:a pcm_s16le", 3.0));
    const std::string sheet = "PERFORMER \"" + c.performer + "\"\r\nTITLE \"" + c.title +
                              "\"\r\nFILE \"CD1\\" + c.first +
                              ".wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"" + c.first +
                              "\"\r\n    INDEX 01 00:00:00\r\nFILE \"CD1\\" + c.second +
                              ".wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    TITLE \"" + c.second +
                              "\"\r\n    INDEX 01 00:00:00\r\n";
    testing::WriteFile(album / "album.cue", testing::Iconv(sheet, c.charset));

    for (const auto& [file, title, length] :
         {std::tuple{c.first_file, c.first, 2.0}, std::tuple{c.second_file, c.second, 3.0}}) {
      const fs::path path = album / "CD1" / file;
      meta::Info info = meta::Parse(path);
      const uint32_t rate = info.tracks.at(0).samplerate();
      ASSERT_GT(rate, 0u);
      ::testing::internal::CaptureStdout();  // the note of a system without languages
      MetaFromCUE(path, info);
      auto found = meta::SheetFor(path);
      ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(info.tracks.size(), 1u) << title;
      EXPECT_EQ(info.tracks[0].name(), title);
      EXPECT_EQ(info.album.name(), c.title);
      EXPECT_EQ(info.artist.name(), c.performer);
      EXPECT_EQ(info.tracks[0].samplerate(), rate);
      EXPECT_DOUBLE_EQ(info.tracks[0].duration(), length);
      EXPECT_EQ(info.tracks[0].tracktotal(), 2u);
      // Both FILE entries found their files, each with its own length.
      ASSERT_TRUE(found && *found);
      ASSERT_EQ((*found)->sheet.files.size(), 2u);
      EXPECT_EQ((*found)->sheet.files[0].duration, 2.0);
      EXPECT_EQ((*found)->sheet.files[1].duration, 3.0);
    }
  }
}

}  // namespace
}  // namespace pellar::upload
