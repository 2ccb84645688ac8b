/*
 * Tests the cue-sheet code: finding sheets in a directory, reading a sheet from a file or a
 * stream, its size limit and its error messages, and turning a sheet plus its audio file into Info
 * tracks. Most of the file checks how sheets in legacy character sets are decoded. Each decoding
 * test calls encoding::Init first, because the interface languages given there decide which set
 * undetected text is read in. Legacy sheets are written in UTF-8 and converted with iconv, either
 * in the shell or through testing::Iconv. Expectations are derived the same way: a field reads
 * back either as written or as the Windows-1252 letters of its converted bytes.
 */
#include "meta/cue_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "lib/encoding/encoding.h"
#include "lib/encoding/legacy_text.h"
#include "media_fixtures/media_fixtures.h"
#include "meta/info.h"

namespace pellar::meta {
namespace {

using testing::Iconv;
using testing::kRussian;
using testing::TempDir;
using testing::WriteFile;

// Only regular files ending exactly in lowercase ".cue" count. C.CUE, d.cue.txt, "cue" and the
// directory folder.cue are all left out.
TEST(CUEListTest, OnlyLowerCaseCueFiles) {
  TempDir dir;
  WriteFile(dir / "b.cue", "");
  WriteFile(dir / "a.cue", "");
  WriteFile(dir / "C.CUE", "");
  WriteFile(dir / "d.cue.txt", "");
  WriteFile(dir / "cue", "");
  std::filesystem::create_directory(dir / "folder.cue");
  EXPECT_TRUE(DirHasCUE(dir.path()));
  // The path has a "." and an empty trailing element, yet the entries come back as plain dir /
  // name. They are sorted, so a.cue comes before b.cue even though b.cue was written first.
  auto list = CUEList(dir.path() / "." / "");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<std::filesystem::path>{dir / "a.cue", dir / "b.cue"}));

  TempDir upper;
  WriteFile(upper / "Album.CUE", "");
  EXPECT_FALSE(DirHasCUE(upper.path()));
  // A directory with only upper-case sheets lists successfully, as an empty list, unlike the
  // missing directory below, which is an error.
  ASSERT_TRUE(CUEList(upper.path()));
  EXPECT_TRUE(CUEList(upper.path())->empty());

  EXPECT_FALSE(DirHasCUE(dir / "missing"));
  EXPECT_FALSE(CUEList(dir / "missing"));
}

TEST(ParseCUEFileTest, OpenReadAndSizeFailures) {
  TempDir dir;
  auto missing = ParseCUEFile(dir / "none.cue", {});
  ASSERT_FALSE(missing);
  // The open error carries the system's error text.
  EXPECT_EQ(missing.error().message(), "could not open cue file: No such file or directory");

  const auto big = dir / "big.cue";
  WriteFile(big, "REM big\n");
  // One byte over kMaxSheetSize is refused. The message gives the limit as 16777216.
  std::filesystem::resize_file(big, kMaxSheetSize + 1);
  auto refused = ParseCUEFile(big, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "could not read cue file: the sheet is larger than 16777216 bytes");

  std::filesystem::resize_file(big, kMaxSheetSize);  // zero bytes after the REM line
  auto at_limit = ParseCUEFile(big, {});
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().message().substr(0, 24), "line 2: unknown command ");

  // A TRACK before any FILE fails, and the message says FILE was expected first.
  std::istringstream stream("TRACK 01 AUDIO");
  auto faulty = ParseCUE(stream, {});
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error().message(),
            "line 1: failed to parse TRACK command. unexpected TRACK command, FILE command "
            "expected first");
}

TEST(ParseCUETest, ReadsFromTheStartAndDecodesLegacyText) {
  encoding::Init({"en-US", "ru-RU"});
  std::istringstream legacy("REM COMMENT \"" + Iconv(kRussian, "CP1251") + "\"");
  // The stream is left at its end, yet the sheet is still read from its first byte.
  legacy.seekg(0, std::ios::end);
  auto sheet = ParseCUE(legacy, {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  // A REM line is kept as its text after "REM", with the quotes as written, decoded from
  // Windows-1251 because ru-RU is among the languages.
  EXPECT_EQ(sheet->comments, std::vector<std::string>{"COMMENT " + kRussian});

  // The UTF-8 byte order mark is dropped before the first command.
  std::istringstream utf8("\xEF\xBB\xBFTITLE \"При\"");
  sheet = ParseCUE(utf8, {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->title, "При");

  // Where nothing is detected, a byte that is not UTF-8 is read as Windows-1252.
  encoding::Init({"en-US"});
  // 0xE9 and 0x80 read as é and €, their Windows-1252 letters.
  std::istringstream again("TITLE \"Caf\xE9 \x80\"");
  sheet = ParseCUE(again, {});
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title, "Café €");
}

TEST(ParseCUEFileTest, SheetWithItsAudioFile) {
  TempDir dir;
  const auto audio = dir / "Live Album.flac";
  // A 4.5 s tone, which FileDuration reports as 4. The sheet below names "Live Album.wav" and uses
  // CRLF line ends.
  ASSERT_TRUE(testing::MakeTone(audio, "-c:a flac", 4.5));
  const auto sheet_path = dir / "Live Album.cue";
  WriteFile(sheet_path,
            "PERFORMER \"The Band\"\r\nTITLE \"Live\"\r\nFILE \"Live Album.wav\" WAVE\r\n"
            "  TRACK 01 AUDIO\r\n    TITLE \"Start\"\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    TITLE \"End\"\r\n    INDEX 00 00:01:00\r\n"
            "    INDEX 01 00:01:30\r\n");
  ASSERT_TRUE(DirHasCUE(dir.path()));
  auto length = FileDuration(audio);
  ASSERT_TRUE(length) << length.error().message();
  EXPECT_EQ(*length, 4);

  // The file lengths passed in give the last track its end.
  auto sheet = ParseCUEFile(sheet_path, {*length});
  ASSERT_TRUE(sheet) << sheet.error().message();
  // Two tracks are counted for the .flac name, although the sheet names the .wav file.
  EXPECT_EQ(sheet->FileTrackCount(audio.filename().string()), 2);
  auto info = NewInfo(*sheet, {audio}, dir.path());
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_EQ(info->tracks.size(), 2u);
  EXPECT_EQ(info->tracks[0].name(), "Start");
  // INDEX 01 of track two, 00:01:30, is 1 s plus 30 of 75 frames, which is 1.4 s. Track one
  // therefore lasts 1.4 s; its INDEX 00 pregap at 00:01:00 does not end it.
  EXPECT_DOUBLE_EQ(info->tracks[0].duration(), 1.4);
  EXPECT_EQ(info->tracks[1].artistname(), "The Band");
  EXPECT_DOUBLE_EQ(info->tracks[1].startposition(), 1.4);
  // Track two runs from 1.4 s to the file's 4 s, so it lasts 2.6 s.
  EXPECT_DOUBLE_EQ(info->tracks[1].duration(), 2.6);
  // A track cut from a larger file is marked partial.
  EXPECT_TRUE(info->tracks[1].partial().v());
}

}  // namespace
}  // namespace pellar::meta

namespace pellar::meta {
namespace {

TEST(ParseCUETest, LegacyRussianSheetsAreDecoded) {
  encoding::Init({"en-US", "ru-RU"});
  const std::string text =
      "PERFORMER \"Кино\"\nTITLE \"Группа крови на рукаве, мой порядковый номер на рукаве\"\n"
      "FILE \"Кино.flac\" WAVE\nTRACK 01 AUDIO\nTITLE \"Звезда по имени Солнце\"\n";
  // Both Russian sets are detected under ru-RU, so every field reads as written.
  for (const std::string charset : {"CP1251", "KOI8-R"}) {
    TempDir dir;
    WriteFile(dir / "utf8.cue", text);
    // The paths are quoted because the shell parses the command.
    ASSERT_TRUE(testing::Run("iconv -f UTF-8 -t " + charset + " " +
                             testing::Quote(dir / "utf8.cue") + " > " +
                             testing::Quote(dir / "legacy.cue")));
    auto sheet = ParseCUEFile(dir / "legacy.cue", {});
    ASSERT_TRUE(sheet) << sheet.error().message();
    EXPECT_EQ(sheet->performer, "Кино") << charset;
    EXPECT_EQ(sheet->files[0].name, "Кино.flac") << charset;
    EXPECT_EQ(sheet->files[0].tracks[0].title, "Звезда по имени Солнце") << charset;
  }
}

}  // namespace
}  // namespace pellar::meta

namespace pellar::meta {
namespace {

// Sheets as rippers wrote them in the legacy sets of their systems, converted by iconv, read
// under the interface languages of an English, a Russian and a Japanese system.
struct LegacySheet {
  const char* name;
  std::vector<std::string> ui_languages;
  const char* charset;
  std::string performer, title, file;  // as written, in UTF-8
  // What an undetected set reads as: the text's bytes as Windows-1252 letters, every byte kept;
  // else the text itself.
  bool undetected;
};

class LegacySheetTest : public ::testing::TestWithParam<LegacySheet> {};

TEST_P(LegacySheetTest, ReadsAsWritten) {
  const LegacySheet& c = GetParam();
  encoding::Init(c.ui_languages);
  TempDir dir;
  WriteFile(dir / "utf8.cue", "REM GENRE Chanson\r\nPERFORMER \"" + c.performer + "\"\r\nTITLE \"" +
                                  c.title + "\"\r\nFILE \"" + c.file +
                                  "\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"" + c.title +
                                  "\"\r\n    INDEX 01 00:00:00\r\n");
  ASSERT_TRUE(testing::Run("iconv -f UTF-8 -t " + std::string(c.charset) + " " +
                           testing::Quote(dir / "utf8.cue") + " > " +
                           testing::Quote(dir / "legacy.cue")));
  auto sheet = ParseCUEFile(dir / "legacy.cue", {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  // Undetected text reads as its converted bytes taken as Windows-1252 letters.
  auto read_as = [&](const std::string& text) {
    return c.undetected ? encoding::FromWindows1252(Iconv(text, c.charset)) : text;
  };
  EXPECT_EQ(sheet->performer, read_as(c.performer));
  EXPECT_EQ(sheet->title, read_as(c.title));
  ASSERT_EQ(sheet->files.size(), 1u);
  EXPECT_EQ(sheet->files[0].name, read_as(c.file));
  ASSERT_EQ(sheet->files[0].tracks.size(), 1u);
  EXPECT_EQ(sheet->files[0].tracks[0].title, read_as(c.title));
}

const std::vector<std::string> kEnUS = {"en-US"};
// Russian comes first here, unlike kEnRU.
const std::vector<std::string> kRuRU = {"ru-RU", "en-US"};
// A Western system that also has Russian: Western text is not taken for Russian. (Under a system
// whose first language is Russian, undetected text reads as Windows-1251, as below.)
const std::vector<std::string> kEnRU = {"en-US", "ru-RU"};
const std::vector<std::string> kJaJP = {"ja-JP", "en-US"};

const std::string kPiaf = "Édith Piaf";
const std::string kFrenchTitle = "L'Hymne à l'amour, déjà vu";
// Curly quotes, the dashes and € exist in Windows-1252 but not in Latin-1, so this title is paired
// only with CP1252. The Latin-1 cases use kFrenchTitle.
const std::string kTypographic = "L’Hymne à l’amour – « Mon légionnaire » — 5 €";
const std::string kKino = "Кино";
const std::string kKinoTitle = "Группа крови на рукаве, мой порядковый номер на рукаве";
const std::string kUtada = "宇多田ヒカル";
const std::string kUtadaTitle = "ファースト・ラヴ";

// Cp1251EnUS and ShiftJisEnUS are the only undetected cases. UTF-8 sheets read as written under
// either language.
INSTANTIATE_TEST_SUITE_P(
    Sheets, LegacySheetTest,
    ::testing::Values(
        LegacySheet{"Latin1EnUS", kEnUS, "LATIN1", kPiaf, kFrenchTitle, kPiaf + ".wav", false},
        LegacySheet{"Latin1EnUSRuRU", kEnRU, "LATIN1", kPiaf, kFrenchTitle, kPiaf + ".wav", false},
        LegacySheet{"Cp1252EnUS", kEnUS, "CP1252", kPiaf, kTypographic, kPiaf + ".flac", false},
        LegacySheet{"Cp1252EnUSRuRU", kEnRU, "CP1252", kPiaf, kTypographic, kPiaf + ".flac", false},
        LegacySheet{"Cp1251RuRU", kRuRU, "CP1251", kKino, kKinoTitle, kKino + ".flac", false},
        LegacySheet{"Koi8rRuRU", kRuRU, "KOI8-R", kKino, kKinoTitle, kKino + ".flac", false},
        LegacySheet{"Cp1251EnUS", kEnUS, "CP1251", kKino, kKinoTitle, kKino + ".flac", true},
        LegacySheet{"Utf8EnUS", kEnUS, "UTF-8", kKino, kTypographic, kPiaf + ".wav", false},
        LegacySheet{"Utf8RuRU", kRuRU, "UTF-8", kKino, kTypographic, kPiaf + ".wav", false},
        // libenca has no analyser for Japanese: Shift-JIS is detected under no language, and
        // read as the code page of a Japanese system.
        LegacySheet{"ShiftJisJaJP", kJaJP, "SHIFT_JIS", kUtada, kUtadaTitle, kUtada + ".wav",
                    false},
        LegacySheet{"ShiftJisEnUS", kEnUS, "SHIFT_JIS", kUtada, kUtadaTitle, kUtada + ".wav",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sheets of 4 to 200 letters in the code page of their language: what no detector can guess
// reads in the code page of the interface's language, where it is plausible text, so right
// under a system in that language and as its Windows-1252 letters under a Western one.
using CodePageCase = std::tuple<testing::LanguageSample, size_t, bool>;

class SheetCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(SheetCodePageTest, ReadInTheCodePageOfTheInterfaceLanguage) {
  const auto& [sample, letters, own_language] = GetParam();
  // The sample's own language comes first, then en-US. The Western case uses en-US alone.
  encoding::Init(own_language ? std::vector<std::string>{sample.ui_language, "en-US"}
                              : std::vector<std::string>{"en-US"});
  const std::string text = testing::Letters(sample.prose, letters);
  // A 4-letter name for the performer and the file.
  const std::string name = testing::Letters(sample.prose, 4);
  TempDir dir;
  WriteFile(dir / "legacy.cue",
            Iconv("REM COMMENT \"" + text + "\"\r\nPERFORMER \"" + name + "\"\r\nFILE \"" + name +
                      ".flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"" + text +
                      "\"\r\n    INDEX 01 00:00:00\r\n",
                  sample.charset));
  auto sheet = ParseCUEFile(dir / "legacy.cue", {});
  ASSERT_TRUE(sheet) << sheet.error().message();
  auto read_as = [&](const std::string& text) {
    return own_language ? text : encoding::FromWindows1252(Iconv(text, sample.charset));
  };
  EXPECT_EQ(sheet->comments, std::vector<std::string>{"COMMENT " + read_as(text)});
  EXPECT_EQ(sheet->performer, read_as(name));
  ASSERT_EQ(sheet->files.size(), 1u);
  EXPECT_EQ(sheet->files[0].name, read_as(name) + ".flac");
  ASSERT_EQ(sheet->files[0].tracks.size(), 1u);
  // Only the track title is compared after testing::Cut to 80; the comment and performer must come
  // back whole.
  EXPECT_EQ(sheet->files[0].tracks[0].title, testing::Cut(read_as(text), 80));
}

// Combine runs every sample at 4, 30 and 200 letters, under its own language and under a Western
// one. A test is named from the sample, the count and "Own" or "Western".
INSTANTIATE_TEST_SUITE_P(Sheets, SheetCodePageTest,
                         ::testing::Combine(::testing::ValuesIn(testing::LanguageSamples()),
                                            ::testing::Values(4, 30, 200), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "Own" : "Western");
                         });

// Western sheets of 4 to 200 letters, in Latin-1 and Windows-1252, under systems of every
// interface language: every field reads as written, whatever the pages of those languages.
class SheetWesternTest : public ::testing::TestWithParam<testing::WesternCase> {};

TEST_P(SheetWesternTest, ReadsAsWrittenUnderEveryLanguage) {
  const auto& [locale, charset, letters] = GetParam();
  // The languages of the case's locale decide how non-UTF-8 bytes could be read. Even so, every
  // field must read as written.
  encoding::Init(testing::LanguagesOf(locale));
  const std::string text = testing::WesternText(GetParam());
  const std::string name = testing::WesternText({locale, charset, 4});
  TempDir dir;
  // "CD1\\" is one backslash in the sheet, which reads back as "CD1/" in the file name.
  WriteFile(dir / "legacy.cue",
            Iconv("PERFORMER \"" + name + "\"\r\nTITLE \"" + text + "\"\r\nFILE \"CD1\\" + name +
                      ".wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"" + text +
                      "\"\r\n    INDEX 01 00:00:00\r\n",
                  charset));
  ::testing::internal::CaptureStdout();  // the note of a system without languages
  auto sheet = ParseCUEFile(dir / "legacy.cue", {});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->performer, name);
  // The sheet title is cut to 80 like the track title, while the 4-letter performer is compared
  // whole.
  EXPECT_EQ(sheet->title, testing::Cut(text, 80));
  ASSERT_EQ(sheet->files.size(), 1u);
  EXPECT_EQ(sheet->files[0].name, "CD1/" + name + ".wav");
  ASSERT_EQ(sheet->files[0].tracks.size(), 1u);
  EXPECT_EQ(sheet->files[0].tracks[0].title, testing::Cut(text, 80));
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetWesternTest, testing::WesternCases(),
                         testing::WesternCaseName);

}  // namespace
}  // namespace pellar::meta
