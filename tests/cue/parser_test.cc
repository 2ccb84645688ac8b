/*
 * Tests cue::Parse, which turns a cue sheet's text and a list of file durations in seconds, one
 * per FILE in order, into a sheet of files, tracks and text fields, or into an error message.
 * Index times are mm:ss:ff with 75 frames to the second, so 00:00:32 is 32/75 s. A track's start
 * is its INDEX 01, and its end is the next track's start or, for the last track of a file, that
 * file's duration. Error messages carry a line number that counts only non-blank lines. Files are
 * looked up by a normalized path that ignores the extension.
 */
#include "cue/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixtures/media_fixtures.h"

namespace pellar::cue {
namespace {

// REM lines become sheet comments without the word REM. The sheet spells its track 02 title with
// an odd quote, which checks how a closing quote ends a parameter.
constexpr std::string_view kAlbum =
    "REM GENRE Rock\r\n"
    "REM DATE 1999\r\n"
    "PERFORMER \"The Band\"\r\n"
    "TITLE \"Live\"\r\n"
    "CATALOG 1234567890123\r\n"
    "FILE \"Live.flac\" WAVE\r\n"
    "  TRACK 01 AUDIO\r\n"
    "    TITLE \"Intro\"\r\n"
    "    FLAGS DCP PRE\r\n"
    "    ISRC USABC1234567\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n"
    "    TITLE \"It\"s\r\n"
    "    PERFORMER Guest\r\n"
    "    INDEX 00 03:00:00\r\n"
    "    INDEX 01 03:02:15\r\n"
    "    POSTGAP 00:01:00\r\n";

TEST(ParseTest, SingleFileAlbum) {
  // The one duration is Live.flac's length in seconds, and it becomes the end of the file's last
  // track.
  auto sheet = Parse(kAlbum, {245.0});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->performer, "The Band");
  EXPECT_EQ(sheet->title, "Live");
  EXPECT_EQ(sheet->catalog, "1234567890123");
  // The comments keep the order of the REM lines.
  EXPECT_EQ(sheet->comments, (std::vector<std::string>{"GENRE Rock", "DATE 1999"}));
  ASSERT_EQ(sheet->files.size(), 1u);
  const File& file = sheet->files[0];
  EXPECT_EQ(file.name, "Live.flac");
  EXPECT_EQ(file.type, FileType::kWave);
  EXPECT_EQ(file.duration, 245.0);
  ASSERT_EQ(file.tracks.size(), 2u);
  const Track& intro = file.tracks[0];
  EXPECT_EQ(intro.title, "Intro");
  EXPECT_EQ(intro.performer, "");
  EXPECT_EQ(intro.flags, (std::vector<TrackFlag>{TrackFlag::kDcp, TrackFlag::kPre}));
  EXPECT_EQ(intro.isrc, "USABC1234567");
  EXPECT_EQ(intro.start_position, 0);
  // Track 1 ends where track 2's INDEX 01 starts, 3 * 60 + 2 + 15/75 = 182.2 s, and not at its
  // INDEX 00 at 180 s.
  EXPECT_DOUBLE_EQ(intro.end_position, 182.2);
  const Track& second = file.tracks[1];
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(second.title, "Its");  // a closing quote lets the parameter go on
  EXPECT_EQ(second.performer, "Guest");
  EXPECT_EQ(second.postgap, (Time{0, 1, 0}));
  EXPECT_DOUBLE_EQ(second.start_position, 182.2);
  EXPECT_EQ(second.end_position, 245.0);
  EXPECT_DOUBLE_EQ(second.Duration(), 245.0 - 182.2);
  EXPECT_EQ(sheet->TracksCount(), 2);
}

// There are two FILEs but only one duration, so the second file's duration falls back to 0. Track
// numbers 05, 06 and then 01 all parse across the FILE boundary.
TEST(ParseTest, MultiFileAlbumWithFewerDurations) {
  constexpr std::string_view text =
      "FILE \"CD1/a.wav\" WAVE\nTRACK 05 AUDIO\nINDEX 01 00:00:00\n"
      "TRACK 06 AUDIO\nINDEX 01 01:00:00\n"
      "FILE \"CD2/b.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  auto sheet = Parse(text, {100.0});
  ASSERT_TRUE(sheet) << sheet.error().message();
  ASSERT_EQ(sheet->files.size(), 2u);
  EXPECT_EQ(sheet->files[0].tracks[1].end_position, 100.0);
  // A file without a duration gets 0, so its last track's end is 0, and Duration returns 0 rather
  // than the negative end minus start.
  EXPECT_EQ(sheet->files[1].duration, 0);
  const Track& last = sheet->files[1].tracks[0];
  EXPECT_EQ(last.end_position, 0);
  EXPECT_EQ(last.Duration(), 0);
  // The lookup ignores the extension but keeps the folder: "CD1/a.flac" finds "CD1/a.wav", while
  // "a.wav" without its folder finds nothing, and "CD2/b" with no extension at all matches.
  EXPECT_EQ(sheet->FileTrackCount("CD1/a.flac"), 2);
  EXPECT_EQ(sheet->FileTrackCount("a.wav"), 0);
  EXPECT_EQ(sheet->FileTracks("CD2/b").size(), 1u);
  EXPECT_TRUE(sheet->FileTracks("CD3/b").empty());
  EXPECT_EQ(sheet->TracksCount(), 3);
}

// Track 1 starts at 0 and has an INDEX 02 at 50 s, while track 2 starts at 10 s. Duration is still
// 10 - 0 = 10, taken from the next track's start.
TEST(ParseTest, DurationIsNeverNegative) {
  // The next track's start lies before this one's: its end is unknown.
  auto sheet = Parse(
      "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 02 00:50:00\n"
      "TRACK 02 AUDIO\nINDEX 01 00:10:00\n",
      {60});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->files[0].tracks[0].Duration(), 10);
  auto unknown = Parse(
      "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nINDEX 01 00:10:00\n",
      {});
  ASSERT_TRUE(unknown);
  // With no durations, track 2 would be 0 - 10 = -10 s long; Duration returns 0 instead.
  EXPECT_EQ(unknown->files[0].tracks[1].Duration(), 0);
}

// For the first track, start is INDEX 01 when it is present, otherwise 0. A case with INDEX 00 at
// 0, INDEX 01 at 00:01:00 and INDEX 02 gives 1 s, the INDEX 01 time.
TEST(ParseTest, StartIsIndexOneWhenPresent) {
  struct Case {
    std::string indexes;
    double start;
  } cases[] = {
      {"", 0},
      {"INDEX 01 00:00:00\n", 0},
      {"INDEX 00 00:00:00\nINDEX 01 00:00:32\n", 32.0 / 75},
      {"INDEX 01 00:00:00\nINDEX 02 00:03:00\n", 0},
      {"INDEX 00 00:00:00\nINDEX 01 00:01:00\nINDEX 02 00:02:00\n", 1},
      {"INDEX 00 00:00:00\n", 0},
  };
  for (const Case& c : cases) {
    auto sheet = Parse("FILE a.wav WAVE\nTRACK 01 AUDIO\n" + c.indexes, {10});
    ASSERT_TRUE(sheet) << c.indexes << sheet.error().message();
    EXPECT_DOUBLE_EQ(sheet->files[0].tracks[0].start_position, c.start) << c.indexes;
  }
  // A later track without INDEX 01 starts at its first index.
  auto sheet = Parse(
      "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:07:00\n",
      {10});
  ASSERT_TRUE(sheet);
  // 00:07:00 is 7 seconds, so track 2's start is its INDEX 00.
  EXPECT_EQ(sheet->files[0].tracks[1].start_position, 7);
}

// Blank lines and whitespace-only lines are skipped, so these texts parse without error and give
// no files.
TEST(ParseTest, EmptyAndBlankTextsGiveAnEmptySheet) {
  for (std::string_view text : {"", "\n\n", " \t\r\n  \n"}) {
    auto sheet = Parse(text, {});
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->files.empty());
  }
}

// A TITLE given after FILE but before any TRACK replaces the sheet title. In a quoted parameter \"
// becomes a quote. The 90-character performer is cut to 80. In a REM, the words are joined by
// single spaces, while the spaces inside a quoted word are kept.
TEST(ParseTest, TextFields) {
  auto sheet = Parse(
      "TITLE first\nFILE a.wav WAVE\nTITLE \"second\"\nSONGWRITER w\nCDTEXTFILE \"x.cdt\"\n"
      "TRACK 01 AUDIO\nTITLE \"Don't say \\\"no\\\"\"\nPERFORMER '" +
          std::string(90, 'x') + "'\nREM\nREM  a   \"b  c\" \n",
      {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->title, "second");
  EXPECT_EQ(sheet->songwriter, "w");
  EXPECT_EQ(sheet->cd_text_file, "x.cdt");
  const Track& track = sheet->files[0].tracks[0];
  EXPECT_EQ(track.title, "Don't say \"no\"");
  EXPECT_EQ(track.performer, std::string(80, 'x'));
  EXPECT_EQ(sheet->comments, (std::vector<std::string>{"", "a b  c"}));
}

// Each "ж" takes 2 bytes in UTF-8, so 85 of them are 170 bytes. The cut keeps 80 characters, 160
// bytes, so it counts characters, not bytes.
TEST(ParseTest, TitleIsCutAtEightyCharacters) {
  std::string title;
  for (int i = 0; i < 85; ++i) title += "ж";
  auto sheet = Parse("TITLE \"" + title + "\"", {});
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title.size(), 160u);
}

TEST(ParseTest, EscapesAndMarks) {
  auto sheet = Parse(
      "REM a\\tb\\nc\\\\d\\'\n"
      "TITLE Cafe\xCC\x81\n"   // a combining accent is dropped
      "PERFORMER Caf\xE9s\n",  // an undecoded Latin-1 byte becomes U+FFFD
      {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->comments[0], "a\tb\nc\\d'");
  EXPECT_EQ(sheet->title, "Cafe");
  // The lone byte 0xE9 is not valid UTF-8, so it is replaced by the 3-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(sheet->performer, "Caf\xEF\xBF\xBDs");
}

// One leading byte order mark is removed. In the fault cases a second mark stays part of the
// command name and is reported as unknown.
TEST(ParseTest, ByteOrderMarkIsDropped) {
  auto sheet = Parse("\xEF\xBB\xBFTITLE \"x\"\nFILE a.wav WAVE\n", {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->title, "x");
}

TEST(ParseTest, FaultsAndTheirMessages) {
  constexpr std::string_view kTrack = "FILE a.wav WAVE\nTRACK 01 AUDIO\n";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"track 01 AUDIO", "line 1: unknown command 'track'"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFREM", "line 1: unknown command '\xEF\xBB\xBFREM'"},
      {"TITLE a\n\nBOGUS", "line 2: unknown command 'BOGUS'"},
      {"FILE a.flac FLAC", "line 1: failed to parse FILE command. unknown file type: FLAC"},
      {"FILE \"\" WAVE", "line 1: command FILE: recieved 1 parameters but 2 expected"},
      {"TITLE a b", "line 1: command TITLE: recieved 2 parameters but 1 expected"},
      {"TITLE ab\"c\"", "line 1: unexpected quotation character"},
      {"TITLE \"a\\x\"", "line 1: usupported escape sequence '\\x'"},
      {"TITLE \"a\\ж\"", "line 1: usupported escape sequence '\\ж'"},
      {"TITLE a\\", "line 1: unfinished escape sequence"},
      {"CATALOG 123", "line 1: failed to parse CATALOG command. [123] is not valid catalog number"},
      {"TRACK 01 AUDIO",
       "line 1: failed to parse TRACK command. unexpected TRACK command, FILE command expected "
       "first"},
      {"FILE a.wav WAVE\nTRACK x AUDIO",
       "line 2: failed to parse TRACK command. failed to parse track number parameter: "
       "strconv.Atoi: parsing \"x\": invalid syntax"},
      {"FILE a.wav WAVE\nTRACK 100 AUDIO",
       "line 2: failed to parse TRACK command. failed to parse track number parameter. value "
       "should be in 1..99 range"},
      {"FILE a.wav WAVE\nTRACK 01 VIDEO",
       "line 2: failed to parse TRACK command. unknown track datatype: VIDEO"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nTRACK 02 AUDIO\nTRACK 04 AUDIO",
       "line 4: failed to parse TRACK command. expected track number 3, but 4 recieved"},
      {"FILE a.wav WAVE\nINDEX 01 00:00:00",
       "line 2: failed to parse INDEX command. TRACK command should appears before INDEX command"},
      {std::string(kTrack) + "INDEX 01 00:00:00\nFILE b.wav WAVE\nINDEX 01 00:00:00",
       "line 5: failed to parse INDEX command. TRACK command should appears before INDEX command"},
      {std::string(kTrack) + "INDEX 01 00:02:00",
       "line 3: failed to parse INDEX command. first track index must start at 00:00:00"},
      {std::string(kTrack) + "INDEX 02 00:00:00",
       "line 3: failed to parse INDEX command. first track index should has 0 or 1 index number"},
      {std::string(kTrack) + "INDEX 00 00:00:00\nINDEX 02 00:01:00",
       "line 4: failed to parse INDEX command. expected 1 index number but 2 recieved"},
      {std::string(kTrack) + "INDEX 100 00:00:00",
       "line 3: failed to parse INDEX command. index number should be in 0..99 interval"},
      {std::string(kTrack) + "INDEX x 00:00",
       "line 3: failed to parse INDEX command. failed to parse index start time: illegal time "
       "format, mm:ss:ff should be"},
      {std::string(kTrack) + "INDEX x 00:00:00",
       "line 3: failed to parse INDEX command. failed to parse index number: strconv.Atoi: "
       "parsing \"x\": invalid syntax"},
      {std::string(kTrack) + "INDEX 01 a:00:00",
       "line 3: failed to parse INDEX command. failed to parse index start time: failed to parse "
       "minutes: strconv.Atoi: parsing \"a\": invalid syntax"},
      {std::string(kTrack) + "INDEX 01 00:60:00",
       "line 3: failed to parse INDEX command. failed to parse index start time: failed to parse "
       "seconds, seconds value can't be more than 59"},
      {std::string(kTrack) + "INDEX 01 00:00:75",
       "line 3: failed to parse INDEX command. failed to parse index start time: failed to parse "
       "frames, frames value can't be more than 74"},
      {std::string(kTrack) + "INDEX 01 00:00:",
       "line 3: failed to parse INDEX command. failed to parse index start time: failed to parse "
       "frames value: strconv.Atoi: parsing \"\": invalid syntax"},
      {std::string(kTrack) + "INDEX 01 00:1e:00",
       "line 3: failed to parse INDEX command. failed to parse index start time: failed to parse "
       "seconds: strconv.Atoi: parsing \"1e\": invalid syntax"},
      {std::string(kTrack) + "PREGAP 99999999999:00:00",
       "line 3: failed to parse PREGAP command. failed to parse pregap time: failed to parse "
       "minutes: strconv.Atoi: parsing \"99999999999\": value out of range"},
      {"FILE a.wav WAVE\nISRC USABC1234567",
       "line 2: failed to parse ISRC command. TRACK command should appears before ISRC command"},
      {std::string(kTrack) + "ISRC US-BC1234567",
       "line 3: failed to parse ISRC command. US-BC1234567 is not valid ISRC number"},
      {std::string(kTrack) + "INDEX 01 00:00:00\nISRC USABC1234567",
       "line 4: failed to parse ISRC command. ISRC command must be specified before INDEX "
       "command"},
      {"FILE a.wav WAVE\nPREGAP 00:02:00",
       "line 2: failed to parse PREGAP command. PREGAP command must appear after a TRACK command"},
      {std::string(kTrack) + "INDEX 01 00:00:00\nPREGAP 00:02:00",
       "line 4: failed to parse PREGAP command. PREGAP command must appear before any INDEX "
       "command"},
      {"POSTGAP 00:02:00",
       "line 1: failed to parse POSTGAP command. POSTGAP command must appear after a TRACK "
       "command"},
      {std::string(kTrack) + "POSTGAP 00:02",
       "line 3: failed to parse POSTGAP command. failed to parse postgap time: illegal time "
       "format, mm:ss:ff should be"},
      {"FLAGS DCP",
       "line 1: failed to parse FLAGS command. TRACK command should appears before FLAGS command"},
      {std::string(kTrack) + "FLAGS DCP dcp",
       "line 3: failed to parse FLAGS command. unknown track flag: dcp"},
  };
  // Each case must fail, and its message must match in full.
  for (const Case& c : cases) {
    auto sheet = Parse(c.text, {});
    ASSERT_FALSE(sheet) << c.text;
    EXPECT_EQ(sheet.error().message(), c.error) << c.text;
  }
}

// Only the upper bounds of 59 seconds and 74 frames are checked, so minutes of 120, seconds of -1
// and a leading + all parse.
TEST(ParseTest, TimesMayBeNegativeAndMinutesUnbounded) {
  auto sheet = Parse("FILE a.wav WAVE\nTRACK 01 AUDIO\nPREGAP 120:-1:+5\nINDEX 01 00:00:00\n", {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->files[0].tracks[0].pregap, (Time{120, -1, 5}));
}

// Sheets in legacy character sets are decoded before the parser sees them;
// undecoded, each of their letters is one replacement character.
TEST(ParseTest, UndecodedLegacyText) {
  // iconv writes each of the 6 Cyrillic letters as one byte, so the text is 7 + 6 + 1 = 14 bytes.
  // Each undecoded byte then becomes one 3-byte replacement character.
  const std::string cp1251 =
      testing::Output("printf 'TITLE \"Привет\"' | iconv -f UTF-8 -t CP1251");
  ASSERT_EQ(cp1251.size(), 14u);
  auto sheet = Parse(cp1251, {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  std::string replaced;
  for (int i = 0; i < 6; ++i) replaced += "\xEF\xBF\xBD";
  EXPECT_EQ(sheet->title, replaced);
}

// A sheet as Exact Audio Copy writes it, its first line a REM, with the line ends of Windows,
// of Unix, of the old Mac OS, and a mix of them.
TEST(ParseTest, EveryLineEndEndsALine) {
  // All 13 lines are joined with the line ends of each case, taken in turn. In "mixed", line i
  // ends with ends[i % 3].
  const std::vector<std::string> lines = {"REM GENRE Chanson",
                                          "REM DATE 1960",
                                          "REM COMMENT \"ExactAudioCopy v0.99pb5\"",
                                          "PERFORMER \"Edith Piaf\"",
                                          "TITLE \"Non, je ne regrette rien\"",
                                          "FILE \"Edith Piaf - Non, je ne regrette rien.wav\" WAVE",
                                          "  TRACK 01 AUDIO",
                                          "    TITLE \"Non, je ne regrette rien\"",
                                          "    INDEX 01 00:00:00",
                                          "  TRACK 02 AUDIO",
                                          "    TITLE \"Padam, padam\"",
                                          "    INDEX 00 02:20:00",
                                          "    INDEX 01 02:22:00"};
  struct Case {
    const char* name;
    std::vector<std::string> ends;  // one per line, used in turn
  } cases[] = {{"CRLF", {"\r\n"}}, {"LF", {"\n"}}, {"CR", {"\r"}}, {"mixed", {"\r", "\n", "\r\n"}}};
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + c.ends[i % c.ends.size()];
    auto sheet = Parse(text, {300});
    ASSERT_TRUE(sheet) << c.name << ": " << sheet.error().message();
    EXPECT_EQ(sheet->comments.size(), 3u) << c.name;
    EXPECT_EQ(sheet->performer, "Edith Piaf") << c.name;
    ASSERT_EQ(sheet->files.size(), 1u) << c.name;
    ASSERT_EQ(sheet->files[0].tracks.size(), 2u) << c.name;
    EXPECT_EQ(sheet->files[0].tracks[1].title, "Padam, padam") << c.name;
    // INDEX 01 at 02:22:00 is 2 * 60 + 22 = 142 s, not the INDEX 00 time of 140 s.
    EXPECT_EQ(sheet->files[0].tracks[1].start_position, 142) << c.name;
  }
  // Lines still count as before: the fault is on the third non-blank line.
  auto faulty = Parse("TITLE a\r\rTITLE b\rBOGUS\r", {});
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error().message(), "line 3: unknown command 'BOGUS'");
}

// Sheets written on Windows separate folders with backslashes; "\0" or "\n" in such a name is
// no escape. Other commands keep their escapes.
TEST(ParseTest, BackslashesInFileNamesAreFolderSeparators) {
  struct Case {
    std::string line;
    std::string name;
  } cases[] = {
      {"FILE \"CD1\\01 Intro.flac\" WAVE", "CD1/01 Intro.flac"},
      {"FILE \"Disc 2\\new\\track.wav\" WAVE", "Disc 2/new/track.wav"},
      {"FILE \"CD1/01.flac\" WAVE", "CD1/01.flac"},
      {"FILE CD1\\tone.wav WAVE", "CD1/tone.wav"},
      {"FILE \"..\\Audio\\album.ape\" WAVE", "../Audio/album.ape"},
  };
  for (const Case& c : cases) {
    auto sheet = Parse(c.line + "\nTRACK 01 AUDIO\nTITLE \"a\\tb\"\n", {});
    ASSERT_TRUE(sheet) << c.line << ": " << sheet.error().message();
    EXPECT_EQ(sheet->files.at(0).name, c.name) << c.line;
    EXPECT_EQ(sheet->files[0].tracks.at(0).title, "a\tb") << c.line;
  }
  auto sheet = Parse("FILE \"CD1\\01 Intro.flac\" WAVE\nTRACK 01 AUDIO\n", {});
  ASSERT_TRUE(sheet);
  // The lookup matches the slash form of the name with a different extension.
  EXPECT_EQ(sheet->FileTrackCount("CD1/01 Intro.wav"), 1);
}

// Every spelling of one path finds its file, whichever way the sheet or the caller spells it.
TEST(ParseTest, FilesAreFoundByTheirNormalPath) {
  const struct {
    std::string line;
    std::vector<std::string> names;   // each finds the file's two tracks
    std::vector<std::string> others;  // none finds it
  } cases[] = {
      {"FILE \"CD1\\\\a.wav\" WAVE", {"CD1/a.flac", "CD1//a.wav", "./CD1/a"}, {"a.wav", "CD1"}},
      {"FILE \".\\a.wav\" WAVE", {"a.flac", "./a.wav", "CD1/../a.ape"}, {"CD1/a.wav", ".a"}},
      {"FILE \"CD1/../CD1/a.wav\" WAVE", {"CD1/a.flac", "CD1/./a"}, {"a.wav", "CD2/a.wav"}},
      {"FILE \"CD1/a.wav\" WAVE", {"CD1/../CD1/a.wav", "CD1//a.flac"}, {"../CD1/a.wav"}},
  };
  for (const auto& c : cases) {
    auto sheet = Parse(c.line + "\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n", {});
    ASSERT_TRUE(sheet) << c.line << ": " << sheet.error().message();
    for (const std::string& name : c.names) {
      EXPECT_EQ(sheet->FileTrackCount(name), 2) << c.line << " " << name;
      EXPECT_EQ(sheet->FileTracks(name).size(), 2u) << c.line << " " << name;
    }
    for (const std::string& name : c.others) {
      EXPECT_EQ(sheet->FileTrackCount(name), 0) << c.line << " " << name;
    }
  }
}

}  // namespace
}  // namespace pellar::cue
