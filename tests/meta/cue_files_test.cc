#include "meta/cue_files.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/encoding/encoding.h"
#include "media_fixtures/media_fixtures.h"
#include "meta/info.h"

namespace pellar::meta {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(CUEListTest, OnlyLowerCaseCueFiles) {
  TempDir dir;
  WriteFile(dir / "b.cue", "");
  WriteFile(dir / "a.cue", "");
  WriteFile(dir / "C.CUE", "");
  WriteFile(dir / "d.cue.txt", "");
  WriteFile(dir / "cue", "");
  std::filesystem::create_directory(dir / "folder.cue");
  EXPECT_TRUE(DirHasCUE(dir.path()));
  auto list = CUEList(dir.path() / "." / "");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<std::filesystem::path>{dir / "a.cue", dir / "b.cue"}));

  TempDir upper;
  WriteFile(upper / "Album.CUE", "");
  EXPECT_FALSE(DirHasCUE(upper.path()));
  ASSERT_TRUE(CUEList(upper.path()));
  EXPECT_TRUE(CUEList(upper.path())->empty());

  EXPECT_FALSE(DirHasCUE(dir / "missing"));
  EXPECT_FALSE(CUEList(dir / "missing"));
}

TEST(ParseCUEFileTest, OpenReadAndSizeFailures) {
  TempDir dir;
  auto missing = ParseCUEFile(dir / "none.cue", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not open cue file: No such file or directory");

  const auto big = dir / "big.cue";
  WriteFile(big, "REM big\n");
  std::filesystem::resize_file(big, kMaxSheetSize + 1);
  auto refused = ParseCUEFile(big, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "could not read cue file: the sheet is larger than 16777216 bytes");

  std::filesystem::resize_file(big, kMaxSheetSize);  // zero bytes after the REM line
  auto at_limit = ParseCUEFile(big, {});
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().message().substr(0, 24), "line 2: unknown command ");

  std::istringstream stream("TRACK 01 AUDIO");
  auto faulty = ParseCUE(stream, {});
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error().message(),
            "line 1: failed to parse TRACK command. unexpected TRACK command, FILE command "
            "expected first");
}

TEST(ParseCUETest, ReadsFromTheStartAndDecodesOnlyLegacyText) {
  int calls = 0;
  const TextDecoder decode = [&](std::string_view bytes) -> Result<std::string> {
    ++calls;
    EXPECT_EQ(bytes, "TITLE \"\xCF\xF0\xE8\"");
    return std::string("TITLE \"При\"");
  };
  std::istringstream legacy("TITLE \"\xCF\xF0\xE8\"");
  legacy.seekg(0, std::ios::end);
  auto sheet = ParseCUE(legacy, {}, decode);
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->Title, "При");
  EXPECT_EQ(calls, 1);

  std::istringstream utf8("\xEF\xBB\xBFTITLE \"При\"");
  sheet = ParseCUE(utf8, {}, decode);
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->Title, "При");
  EXPECT_EQ(calls, 1);

  // A decoder that fails leaves the bytes undecoded.
  std::istringstream again("TITLE \"\xCF\"");
  sheet = ParseCUE(again, {},
                   [](std::string_view) -> Result<std::string> { return Fail("decoding failed"); });
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->Title, "\xEF\xBF\xBD");
}

TEST(ParseCUEFileTest, SheetWithItsAudioFile) {
  TempDir dir;
  const auto audio = dir / "Live Album.flac";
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

  auto sheet = ParseCUEFile(sheet_path, {*length});
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->FileTrackCount(audio.filename().string()), 2);
  auto info = NewInfo(*sheet, {audio});
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_EQ(info->Tracks.size(), 2u);
  EXPECT_EQ(info->Tracks[0].name(), "Start");
  EXPECT_DOUBLE_EQ(info->Tracks[0].duration(), 1.4);
  EXPECT_EQ(info->Tracks[1].artistname(), "The Band");
  EXPECT_DOUBLE_EQ(info->Tracks[1].startposition(), 1.4);
  EXPECT_DOUBLE_EQ(info->Tracks[1].duration(), 2.6);
  EXPECT_TRUE(info->Tracks[1].partial().v());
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
  for (const std::string charset : {"CP1251", "KOI8-R"}) {
    TempDir dir;
    WriteFile(dir / "utf8.cue", text);
    ASSERT_TRUE(testing::Run("iconv -f UTF-8 -t " + charset + " " +
                             testing::Quote(dir / "utf8.cue") + " > " +
                             testing::Quote(dir / "legacy.cue")));
    auto sheet = ParseCUEFile(dir / "legacy.cue", {});
    ASSERT_TRUE(sheet) << sheet.error().message();
    EXPECT_EQ(sheet->Performer, "Кино") << charset;
    EXPECT_EQ(sheet->Files[0].Name, "Кино.flac") << charset;
    EXPECT_EQ(sheet->Files[0].Tracks[0].Title, "Звезда по имени Солнце") << charset;
  }
}

}  // namespace
}  // namespace pellar::meta
