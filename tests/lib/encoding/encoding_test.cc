#include "lib/encoding/encoding.h"

#include <gtest/gtest.h>

#include "legacy_text.h"
#include "lib/enca/analyser.h"

namespace pellar::encoding {
namespace {

using pellar::testing::Iconv;
using pellar::testing::kRussian;

TEST(EncaTest, LanguagesAreCheckedExactly) {
  const auto& languages = enca::Languages();
  ASSERT_NE(std::find(languages.begin(), languages.end(), "ru"), languages.end());
  ASSERT_NE(std::find(languages.begin(), languages.end(), "__"), languages.end());
  EXPECT_TRUE(enca::Analyser::New("ru"));

  auto upper = enca::Analyser::New("RU");
  ASSERT_FALSE(upper);
  const std::string& text = upper.error().message();
  EXPECT_TRUE(text.starts_with("invalid language 'RU', available languages are: 'be', 'bg', "))
      << text;
  EXPECT_NE(text.find("', 'ru', '"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("'")) << text;
  EXPECT_FALSE(enca::Analyser::New(""));
}

TEST(EncaTest, NamesCharsetsInMimeStyle) {
  auto analyser = enca::Analyser::New("ru");
  ASSERT_TRUE(analyser);
  EXPECT_EQ(analyser->FromBytes("", ENCA_NAME_STYLE_MIME).value(), "");
  EXPECT_EQ(analyser->FromBytes(Iconv(kRussian, "CP1251"), ENCA_NAME_STYLE_MIME).value(),
            "windows-1251");
  EXPECT_EQ(analyser->FromBytes(Iconv(kRussian, "KOI8-R"), ENCA_NAME_STYLE_MIME).value(), "KOI8-R");
}

TEST(DetectEncodingTest, NeedsADecodableName) {
  EXPECT_EQ(DetectEncoding(Iconv(kRussian, "CP1251"), "ru").value().name, "windows-1251");
  auto empty = DetectEncoding("", "ru");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "could not detect encoding");
  auto english = DetectEncoding(Iconv(kRussian, "CP1251"), "en");
  ASSERT_FALSE(english);
  EXPECT_TRUE(english.error().message().starts_with("invalid language 'en'"));
}

struct Case {
  const char* name;
  std::vector<std::string> ui_languages;
  std::string input;
  std::string want;
};

class ConvertToUTF8Test : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertToUTF8Test, DecodesForTheFirstLanguageThatDetects) {
  const Case& c = GetParam();
  Init(c.ui_languages);
  auto converted = ConvertToUTF8(c.input);
  ASSERT_TRUE(converted) << converted.error().message();
  EXPECT_EQ(*converted, c.want);
}

const std::string kAscii = "The quick brown fox jumps over the lazy dog, again and again, twice.";

INSTANTIATE_TEST_SUITE_P(
    Samples, ConvertToUTF8Test,
    ::testing::Values(
        Case{"Cp1251ThroughRussian", {"en-US", "ru-RU"}, Iconv(kRussian, "CP1251"), kRussian},
        Case{"Koi8rThroughRussian", {"en-US", "ru_RU"}, Iconv(kRussian, "KOI8-R"), kRussian},
        Case{"Cp1251ThroughUkrainian", {"uk-UA"}, Iconv(kRussian, "CP1251"), kRussian},
        Case{"EnglishOnlyDetectsNothing",
             {"en-US"},
             Iconv(kRussian, "CP1251"),
             Iconv(kRussian, "CP1251")},
        Case{"Utf8StaysAsItIs", {"ru-RU"}, kRussian, kRussian},
        Case{"AsciiStaysAsItIs", {"ru-RU"}, kAscii, kAscii},
        Case{"EmptyGivesEmpty", {"ru-RU"}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertToUTF8Test, WithoutInterfaceLanguagesSaysSoAndKeepsTheInput) {
  Init({});
  std::string legacy = Iconv(kRussian, "CP1251");
  ::testing::internal::CaptureStdout();
  auto converted = ConvertToUTF8(legacy);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ui locales list is empty\n");
  EXPECT_EQ(converted.value(), legacy);
}

}  // namespace
}  // namespace pellar::encoding
