#include "tagreader/info_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "lib/encoding/encoding.h"
#include "lib/encoding/legacy_text.h"
#include "media_fixtures/media_fixtures.h"
#include "tagreader/tag_reader.h"

namespace pellar::tagreader {
namespace {

using pellar::testing::Iconv;

std::string LittleEndian32(size_t n) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return bytes;
}

// One INFO field as Windows programs write it: the text, its NUL, a pad byte to an even size.
std::string Field(const std::string& id, std::string text) {
  text += '\0';
  const std::string size = LittleEndian32(text.size());
  if (text.size() % 2 != 0) text += '\0';
  return id + size + text;
}

// A WAV made by sox, with a LIST INFO chunk of the given fields appended and the RIFF size set.
void WriteWavWithInfo(const std::filesystem::path& path, const std::string& fields) {
  ASSERT_TRUE(pellar::testing::Run("sox -n -r 44100 -c 1 -b 16 " + pellar::testing::Quote(path) +
                                   " synth 1 sine 440"));
  std::string wav = pellar::testing::ReadFile(path);
  ASSERT_EQ(wav.substr(0, 4), "RIFF");
  wav += "LIST" + LittleEndian32(4 + fields.size()) + "INFO" + fields;
  wav.replace(4, 4, LittleEndian32(wav.size() - 8));
  pellar::testing::WriteFile(path, wav);
}

struct InfoCase {
  const char* name;
  std::vector<std::string> ui_languages;
  const char* charset;
  std::string title, artist, album;
  bool undetected;  // read as the bytes' Windows-1252 letters
};

class InfoTextTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoTextTest, FieldsReadAsWritten) {
  const InfoCase& c = GetParam();
  encoding::Init(c.ui_languages);
  pellar::testing::TempDir dir;
  const auto path = dir / "ripped.wav";
  WriteWavWithInfo(path, Field("INAM", Iconv(c.title, c.charset)) +
                             Field("IART", Iconv(c.artist, c.charset)) +
                             Field("IPRD", Iconv(c.album, c.charset)) + Field("ICRD", "1988"));
  auto read_as = [&](const std::string& text) {
    return c.undetected ? encoding::FromWindows1252(Iconv(text, c.charset)) : text;
  };
  auto file = File::Read(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->Title(), read_as(c.title));
  EXPECT_EQ(file->Artist(), read_as(c.artist));
  EXPECT_EQ(file->Album(), read_as(c.album));
  EXPECT_EQ(file->Year(), 1988);
  EXPECT_GT(file->Samplerate(), 0);
}

const std::vector<std::string> kEnUS = {"en-US"};
const std::vector<std::string> kRuRU = {"ru-RU", "en-US"};
// A Western system that also has Russian: Western text is not taken for Russian. (Under a system
// whose first language is Russian, undetected text reads as Windows-1251, as below.)
const std::vector<std::string> kEnRU = {"en-US", "ru-RU"};

INSTANTIATE_TEST_SUITE_P(
    Chunks, InfoTextTest,
    ::testing::Values(
        InfoCase{"Latin1EnUS", kEnUS, "LATIN1", "Non, je ne regrette rien", "Édith Piaf",
                 "Chansons d'été", false},
        InfoCase{"Latin1EnUSRuRU", kEnRU, "LATIN1", "Non, je ne regrette rien", "Édith Piaf",
                 "Chansons d'été", false},
        InfoCase{"Cp1252EnUS", kEnUS, "CP1252", "L’Hymne à l’amour – 1950", "Édith Piaf", "Œuvres",
                 false},
        InfoCase{"Cp1252EnUSRuRU", kEnRU, "CP1252", "L’Hymne à l’amour – 1950", "Édith Piaf",
                 "Œuvres", false},
        // The artist alone is too short for a guess; the chunk's text together is not.
        InfoCase{"Cp1251RuRU", kRuRU, "CP1251", "Звезда по имени Солнце", "Кино", "Группа крови",
                 false},
        InfoCase{"Cp1251EnUS", kEnUS, "CP1251", "Звезда по имени Солнце", "Кино", "Группа крови",
                 true},
        InfoCase{"Utf8EnUS", kEnUS, "UTF-8", "Звезда по имени Солнце", "Édith Piaf", "Œuvres",
                 false},
        InfoCase{"Utf8RuRU", kRuRU, "UTF-8", "Звезда по имени Солнце", "Édith Piaf", "Œuvres",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// INFO text of 4 to 200 letters in the code page of its language: what no detector can guess
// reads in the code page of the interface's language, where it is plausible text, so right
// under a system in that language and as its Windows-1252 letters under a Western one.
using CodePageCase = std::tuple<pellar::testing::LanguageSample, size_t, bool>;

class InfoCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(InfoCodePageTest, ReadInTheCodePageOfTheInterfaceLanguage) {
  const auto& [sample, letters, own_language] = GetParam();
  encoding::Init(own_language ? std::vector<std::string>{sample.ui_language, "en-US"}
                              : std::vector<std::string>{"en-US"});
  const std::string title = pellar::testing::Letters(sample.prose, letters);
  const std::string artist = pellar::testing::Letters(sample.prose, 4);
  pellar::testing::TempDir dir;
  const auto path = dir / "ripped.wav";
  WriteWavWithInfo(path, Field("INAM", Iconv(title, sample.charset)) +
                             Field("IART", Iconv(artist, sample.charset)));
  auto read_as = [&](const std::string& text) {
    return own_language ? text : encoding::FromWindows1252(Iconv(text, sample.charset));
  };
  auto file = File::Read(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->Title(), read_as(title));
  EXPECT_EQ(file->Artist(), read_as(artist));
}

INSTANTIATE_TEST_SUITE_P(Chunks, InfoCodePageTest,
                         ::testing::Combine(::testing::ValuesIn(pellar::testing::LanguageSamples()),
                                            ::testing::Values(4, 30, 200), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "Own" : "Western");
                         });

// Western INFO text of 4 to 200 letters, in Latin-1 and Windows-1252, under systems of every
// interface language: it reads as written, whatever the pages of those languages.
class InfoWesternTest : public ::testing::TestWithParam<pellar::testing::WesternCase> {};

TEST_P(InfoWesternTest, ReadsAsWrittenUnderEveryLanguage) {
  const auto& [locale, charset, letters] = GetParam();
  encoding::Init(pellar::testing::LanguagesOf(locale));
  const std::string title = pellar::testing::WesternText(GetParam());
  const std::string artist = pellar::testing::WesternText({locale, charset, 4});
  pellar::testing::TempDir dir;
  const auto path = dir / "ripped.wav";
  WriteWavWithInfo(path,
                   Field("INAM", Iconv(title, charset)) + Field("IART", Iconv(artist, charset)));
  ::testing::internal::CaptureStdout();  // the note of a system without languages
  auto file = File::Read(path);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->Title(), title);
  EXPECT_EQ(file->Artist(), artist);
}

INSTANTIATE_TEST_SUITE_P(Chunks, InfoWesternTest, pellar::testing::WesternCases(),
                         pellar::testing::WesternCaseName);

}  // namespace
}  // namespace pellar::tagreader
