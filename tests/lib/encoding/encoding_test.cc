/*
 * Tests how legacy-encoded bytes become UTF-8: the enca analyser's language checks and charset
 * names, DetectEncoding, ConvertToUTF8 under the interface languages given to Init,
 * FromWindows1252, LegacyCodePage and PlausibleDecodings. Init sets shared state that every later
 * ConvertToUTF8 and PlausibleDecodings call reads, so each test or parameterised case calls it
 * before converting. Inputs come from legacy_text.h and are made by the iconv tool only when a
 * case runs, through MadeText. Across the cases, UTF-8 and ASCII pass unchanged. Legacy bytes are
 * read in a charset detected or plausible for an interface language, and otherwise byte by byte as
 * Windows-1252 letters.
 */
#include "lib/encoding/encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "legacy_text.h"
#include "lib/enca/analyser.h"

namespace pellar::encoding {
namespace {

using pellar::testing::As;
using pellar::testing::Iconv;
using pellar::testing::kRussian;
using pellar::testing::Legacy;
using pellar::testing::MadeText;

// Language codes match case-sensitively: "ru" works and "RU" fails. The error lists every
// available language, each in single quotes and separated by commas, so it ends with a quote. "__"
// is in the list beside real codes, and an empty code fails too.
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

// Empty input is not a failure here: the analyser names it with an empty string. In MIME style,
// CP1251 bytes give windows-1251 and KOI8-R bytes give KOI8-R.
TEST(EncaTest, NamesCharsetsInMimeStyle) {
  auto analyser = enca::Analyser::New("ru");
  ASSERT_TRUE(analyser);
  EXPECT_EQ(analyser->FromBytes("", ENCA_NAME_STYLE_MIME).value(), "");
  EXPECT_EQ(analyser->FromBytes(Iconv(kRussian, "CP1251"), ENCA_NAME_STYLE_MIME).value(),
            "windows-1251");
  EXPECT_EQ(analyser->FromBytes(Iconv(kRussian, "KOI8-R"), ENCA_NAME_STYLE_MIME).value(), "KOI8-R");
}

// Unlike FromBytes, DetectEncoding reports empty input as the failure "could not detect encoding".
// An unsupported language such as en gives the analyser's invalid-language error.
TEST(DetectEncodingTest, NeedsADecodableName) {
  EXPECT_EQ(DetectEncoding(Iconv(kRussian, "CP1251"), "ru").value().name, "windows-1251");
  auto empty = DetectEncoding("", "ru");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "could not detect encoding");
  auto english = DetectEncoding(Iconv(kRussian, "CP1251"), "en");
  ASSERT_FALSE(english);
  EXPECT_TRUE(english.error().message().starts_with("invalid language 'en'"));
}

// name becomes the parameterised test's name. input and want are functions, called only when the
// case runs.
struct Case {
  const char* name;
  std::vector<std::string> ui_languages;
  MadeText input;
  MadeText want;
};

class ConvertToUTF8Test : public ::testing::TestWithParam<Case> {};

// Init replaces the interface languages before the conversion, since ConvertToUTF8 reads them from
// shared state.
TEST_P(ConvertToUTF8Test, DecodesForTheFirstLanguageThatDetects) {
  const Case& c = GetParam();
  Init(c.ui_languages);
  EXPECT_EQ(ConvertToUTF8(c.input()), c.want());
}

// ASCII long enough to be judged, checked to come back untouched rather than read in some legacy
// charset.
const std::string kAscii = "The quick brown fox jumps over the lazy dog, again and again, twice.";

// Locale spellings with an underscore (ru_RU) and another Cyrillic language alone (uk-UA) decode
// the same CP1251 text as Russian.
INSTANTIATE_TEST_SUITE_P(
    Samples, ConvertToUTF8Test,
    ::testing::Values(
        Case{"Cp1251ThroughRussian", {"en-US", "ru-RU"}, Legacy(kRussian, "CP1251"), As(kRussian)},
        Case{"Koi8rThroughRussian", {"en-US", "ru_RU"}, Legacy(kRussian, "KOI8-R"), As(kRussian)},
        Case{"Cp1251ThroughUkrainian", {"uk-UA"}, Legacy(kRussian, "CP1251"), As(kRussian)},
        // Nothing detects Russian for an English system: read as its Windows-1252 letters.
        Case{"EnglishOnlyReadsWindows1252",
             {"en-US"},
             Legacy(kRussian, "CP1251"),
             [] { return Iconv(Iconv(kRussian, "CP1251"), "UTF-8", "CP1252"); }},
        Case{"Utf8StaysAsItIs", {"ru-RU"}, As(kRussian), As(kRussian)},
        Case{"AsciiStaysAsItIs", {"ru-RU"}, As(kAscii), As(kAscii)},
        Case{"EmptyGivesEmpty", {"ru-RU"}, As(""), As("")}),
    [](const auto& info) { return std::string(info.param.name); });

// With no languages, each call prints "ui locales list is empty" to stdout, even for ASCII that
// comes back unchanged. Legacy bytes come back exactly as FromWindows1252 gives them.
TEST(ConvertToUTF8Test, WithoutInterfaceLanguagesSaysSoAndReadsWindows1252) {
  Init({});
  std::string legacy = Iconv(kRussian, "CP1251");
  ::testing::internal::CaptureStdout();
  auto converted = ConvertToUTF8(legacy);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ui locales list is empty\n");
  EXPECT_EQ(converted, FromWindows1252(legacy));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ConvertToUTF8("plain"), "plain");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ui locales list is empty\n");
}

}  // namespace
}  // namespace pellar::encoding

namespace pellar::encoding {
namespace {

using pellar::testing::As;
using pellar::testing::Iconv;
using pellar::testing::kFrench;
using pellar::testing::kRussian;
using pellar::testing::kTypographic;
using pellar::testing::Legacy;
using pellar::testing::MadeText;

// Every byte against the iconv tool's Windows-1252, the five bytes it leaves undefined against
// its Latin-1; no two bytes give the same letter, so undetected text loses nothing.
TEST(FromWindows1252Test, MatchesIconvForEveryByte) {
  const auto undefined = [](int b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
  };
  // The tool converts the bytes of each set in one run; each byte gives one letter.
  std::string defined_bytes, undefined_bytes;
  // Bytes start at 1 because a zero byte would end the command string that Iconv hands to the
  // shell.
  for (int b = 1; b < 256; ++b) (undefined(b) ? undefined_bytes : defined_bytes) += char(b);
  // Splits UTF-8 into characters: each byte that is not a continuation byte (10xxxxxx) starts a
  // new one. A leading continuation byte also starts one, so back() never runs on an empty vector.
  const auto letters_of = [](const std::string& utf8) {
    std::vector<std::string> letters;
    for (unsigned char c : utf8) {
      if ((c & 0xC0) != 0x80 || letters.empty()) letters.emplace_back();
      letters.back() += static_cast<char>(c);
    }
    return letters;
  };
  const std::vector<std::string> defined_letters =
      letters_of(Iconv(defined_bytes, "UTF-8", "CP1252"));
  const std::vector<std::string> undefined_letters =
      letters_of(Iconv(undefined_bytes, "UTF-8", "LATIN1"));
  // One letter per byte shows iconv converted every byte, so the indexes below line up with the
  // bytes in order.
  ASSERT_EQ(defined_letters.size(), defined_bytes.size());
  ASSERT_EQ(undefined_letters.size(), undefined_bytes.size());

  std::set<std::string> letters;
  // The two cursors walk each letter list in byte order, in step with the loop that split the
  // bytes into the two sets.
  size_t next_defined = 0, next_undefined = 0;
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string letter = FromWindows1252(byte);
    EXPECT_EQ(letter,
              undefined(b) ? undefined_letters[next_undefined++] : defined_letters[next_defined++])
        << "byte " << b;
    letters.insert(letter);
  }
  // 255 distinct letters for 255 bytes means the mapping is one-to-one.
  EXPECT_EQ(letters.size(), 255u);
  // Typographic marks written as CP1252 read back as the original UTF-8.
  EXPECT_EQ(FromWindows1252(Iconv(kTypographic, "CP1252")), kTypographic);
}

// Legacy text as sheets, INFO chunks and file names hold it, under the interface languages of
// an English and of a Russian system.
struct LegacyCase {
  const char* name;
  std::vector<std::string> ui_languages;
  MadeText input;
  MadeText want;
};

class LegacyTextTest : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyTextTest, DetectedElseWindows1252) {
  const LegacyCase& c = GetParam();
  Init(c.ui_languages);
  EXPECT_EQ(ConvertToUTF8(c.input()), c.want());
}

const std::vector<std::string> kEnglish = {"en-US"};
const std::vector<std::string> kEnglishRussian = {"en-US", "ru-RU"};

// Latin-1 and CP1252 Western text read as written under both an English and a Russian system, and
// under no languages at all. UTF-8 is kept under either system.
INSTANTIATE_TEST_SUITE_P(
    Samples, LegacyTextTest,
    ::testing::Values(
        LegacyCase{"Latin1UnderEnglish", kEnglish, Legacy(kFrench, "LATIN1"), As(kFrench)},
        LegacyCase{"Latin1UnderRussian", kEnglishRussian, Legacy(kFrench, "LATIN1"), As(kFrench)},
        LegacyCase{"Cp1252UnderEnglish", kEnglish, Legacy(kTypographic, "CP1252"),
                   As(kTypographic)},
        LegacyCase{"Cp1252UnderRussian", kEnglishRussian, Legacy(kTypographic, "CP1252"),
                   As(kTypographic)},
        LegacyCase{"Cp1251UnderRussian", kEnglishRussian, Legacy(kRussian, "CP1251"), As(kRussian)},
        // Nothing detects Russian for an English system: each byte stays a letter, so the
        // text can be decoded again by whoever knows better.
        LegacyCase{"Cp1251UnderEnglish", kEnglish, Legacy(kRussian, "CP1251"),
                   [] { return Iconv(Iconv(kRussian, "CP1251"), "UTF-8", "CP1252"); }},
        LegacyCase{"Utf8StaysUnderEnglish", kEnglish, As(kTypographic), As(kTypographic)},
        LegacyCase{"Utf8StaysUnderRussian", kEnglishRussian, As(kRussian), As(kRussian)},
        LegacyCase{"NoLanguages", {}, Legacy(kFrench, "LATIN1"), As(kFrench)},
        LegacyCase{"Empty", kEnglishRussian, As(""), As("")}),
    [](const auto& info) { return std::string(info.param.name); });

// A piece too short to guess from is read in the encoding detected over its sample.
TEST(ConvertToUTF8Test, APieceIsReadAsItsSampleIs) {
  // The second argument is the sample that detection runs on. A single KOI8-R word is decoded as
  // KOI8-R because the whole text it comes from detects that way.
  Init(kEnglishRussian);
  const std::string legacy = Iconv(kRussian, "KOI8-R");
  EXPECT_EQ(ConvertToUTF8(legacy, legacy), kRussian);
  const std::string word = kRussian.substr(0, kRussian.find(' '));
  EXPECT_EQ(ConvertToUTF8(Iconv(word, "KOI8-R"), legacy), word);
}

// Text far longer than any detector's window comes out whole.
TEST(ConvertToUTF8Test, LongTextStaysWhole) {
  Init(kEnglishRussian);
  std::string utf8;
  while (utf8.size() < 5 * 4096) utf8 += "ж" + kRussian;
  EXPECT_EQ(ConvertToUTF8(utf8), utf8);

  std::string legacy;
  while (legacy.size() < 3 * 4096) legacy += Iconv(kRussian, "CP1251");
  // Converting the result back to CP1251 must give the input byte for byte, so every block was
  // decoded, not just a prefix.
  EXPECT_EQ(Iconv(ConvertToUTF8(legacy, legacy), "CP1251"), legacy);
}

// With en-US alone, the CP1251 bytes come out as their Windows-1252 letters. With ru-RU after
// en-US, they come out as Russian.
TEST(ConvertToUTF8Test, NothingDetectedReadsTheFirstLanguagesCodePage) {
  const std::string legacy = Iconv(kRussian, "CP1251");
  for (const auto& [languages, want] :
       {std::pair{kEnglish, FromWindows1252(legacy)}, std::pair{kEnglishRussian, kRussian}}) {
    Init(languages);
    EXPECT_EQ(ConvertToUTF8(legacy, legacy), want);
  }
}

// The same bytes give the same text whichever way they come: a device name, a tag, a sheet.
TEST(DecodingRuleTest, EveryWayInGivesTheSameText) {
  // Each set of bytes is converted once with no sample and once as its own sample, and both
  // results must agree. This covers CP1251, KOI8-R, CP1252, CP1250, Shift-JIS, UTF-8 under Polish,
  // and empty input.
  const std::vector<std::string> polish = {"pl-PL", "en-US"};
  const std::vector<std::string> japanese = {"ja-JP"};
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {kEnglish, Iconv(kRussian, "CP1251")},
      {kEnglishRussian, Iconv(kRussian, "CP1251")},
      {kEnglishRussian, Iconv(kRussian, "KOI8-R")},
      {kEnglish, Iconv(kTypographic, "CP1252")},
      {polish, Iconv("Zażółć gęślą jaźń", "CP1250")},
      {japanese, Iconv("宇多田ヒカル", "SHIFT_JIS")},
      {polish, kRussian},
      {japanese, ""},
  };
  for (const auto& [languages, bytes] : cases) {
    Init(languages);
    const std::string text = ConvertToUTF8(bytes);
    EXPECT_EQ(ConvertToUTF8(bytes, bytes), text) << text;
  }
}

TEST(LegacyCodePageTest, TheCodePageOfTheLanguage) {
  // Codes map by their language part, with either separator and in either case ("RU"). The script
  // decides for Serbian: Cyrl gives windows-1251, Latn windows-1250. For Chinese, Hans, CN and SG
  // give GBK, while Hant, TW and HK give CP950. Western, empty and unknown codes such as "x1" fall
  // back to windows-1252.
  const std::pair<const char*, const char*> cases[] = {
      {"ru-RU", "windows-1251"},
      {"uk_UA", "windows-1251"},
      {"bg-BG", "windows-1251"},
      {"be-BY", "windows-1251"},
      {"kk-KZ", "windows-1251"},
      {"ky-KG", "windows-1251"},
      {"mk-MK", "windows-1251"},
      {"mn-MN", "windows-1251"},
      {"tg-TJ", "windows-1251"},
      {"sr-Cyrl", "windows-1251"},
      {"sr_Cyrl_RS", "windows-1251"},
      {"sr-Latn", "windows-1250"},
      {"pl-PL", "windows-1250"},
      {"cs-CZ", "windows-1250"},
      {"hu-HU", "windows-1250"},
      {"sk-SK", "windows-1250"},
      {"el-GR", "windows-1253"},
      {"tr-TR", "windows-1254"},
      {"he-IL", "windows-1255"},
      {"yi", "windows-1255"},
      {"ar-EG", "windows-1256"},
      {"fa-IR", "windows-1256"},
      {"ur-PK", "windows-1256"},
      {"lt-LT", "windows-1257"},
      {"lv-LV", "windows-1257"},
      {"et-EE", "windows-1257"},
      {"th-TH", "windows-874"},
      {"vi-VN", "windows-1258"},
      {"ko-KR", "CP949"},
      {"ja-JP", "CP932"},
      {"zh-CN", "GBK"},
      {"zh-SG", "GBK"},
      {"zh-Hans", "GBK"},
      {"zh-TW", "CP950"},
      {"zh_HK", "CP950"},
      {"zh-Hant", "CP950"},
      {"zh-Hant-TW", "CP950"},
      {"RU", "windows-1251"},
      {"ja", "CP932"},
      {"en-US", "windows-1252"},
      {"fr-FR", "windows-1252"},
      {"", "windows-1252"},
      {"x1", "windows-1252"},
  };
  for (const auto& [code, page] : cases) EXPECT_EQ(LegacyCodePage(code).name, page) << code;
}

// Western text, as Latin-1 and Windows-1252 discs hold it, read under systems of every
// interface language: no page of a non-Western language reads it plausibly, so it reads as
// written, at every length.
class WesternTextTest : public ::testing::TestWithParam<pellar::testing::WesternCase> {};

TEST_P(WesternTextTest, ReadsAsWrittenUnderEveryLanguage) {
  const auto& [locale, charset, letters] = GetParam();
  // LanguagesOf gives what UILanguages finds when LANG alone is set to the locale; for C.UTF-8 the
  // test expects no languages, hence the captured note below.
  Init(pellar::testing::LanguagesOf(locale));
  const std::string text = pellar::testing::WesternText(GetParam());
  const std::string bytes = Iconv(text, charset);
  ::testing::internal::CaptureStdout();  // the note of a system without languages
  const std::string decoded = ConvertToUTF8(bytes);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(decoded, text);
}

INSTANTIATE_TEST_SUITE_P(Locales, WesternTextTest, pellar::testing::WesternCases(),
                         pellar::testing::WesternCaseName);

// Short text in the page of the system's language, too short for any detector, and text that
// mixes a word of that language with a Latin one: read in that page, since it is plausible
// there; under a Western system as the bytes' Windows-1252 letters, as ever.
struct OwnPageCase {
  const char* name;
  const char* ui_language;
  const char* charset;
  std::string text;
};

class OwnPageTest : public ::testing::TestWithParam<OwnPageCase> {};

TEST_P(OwnPageTest, ReadInThePageOfTheLanguage) {
  const OwnPageCase& c = GetParam();
  // Each text is checked three ways: the language alone, the language before English, and English
  // alone, where the result must equal FromWindows1252 of the same bytes.
  const std::string bytes = Iconv(c.text, c.charset);
  Init({c.ui_language});
  EXPECT_EQ(ConvertToUTF8(bytes), c.text);
  Init({c.ui_language, "en-US"});
  EXPECT_EQ(ConvertToUTF8(bytes), c.text);
  Init({"en-US"});
  EXPECT_EQ(ConvertToUTF8(bytes), FromWindows1252(bytes));
}

// Words and titles from four letters to about thirty, in the single-byte Windows pages and in the
// double-byte CP932, GBK, CP950 and CP949, some mixed with a Latin word.
INSTANTIATE_TEST_SUITE_P(
    Pages, OwnPageTest,
    ::testing::Values(OwnPageCase{"Cp1251Four", "ru-RU", "CP1251", "Кино"},
                      OwnPageCase{"Cp1251Thirty", "ru-RU", "CP1251",
                                  "Звезда по имени Солнце, Кино"},
                      OwnPageCase{"Cp1251Ukrainian", "uk-UA", "CP1251", "Океан Ельзи"},
                      OwnPageCase{"Cp1251WithLatinWord", "ru-RU", "CP1251", "Кино — Live"},
                      OwnPageCase{"Cp1251TitleTwice", "ru-RU", "CP1251", "Ария — Ария"},
                      OwnPageCase{"Cp1250", "pl-PL", "CP1250", "Czesław Niemen"},
                      OwnPageCase{"Cp1250Hungarian", "hu-HU", "CP1250", "Kőbányai"},
                      OwnPageCase{"Cp1253", "el-GR", "CP1253", "Νίκος Ξυλούρης"},
                      OwnPageCase{"Cp1253WithLatinWord", "el-GR", "CP1253", "Άλφα — Live"},
                      OwnPageCase{"Cp1254", "tr-TR", "CP1254", "Barış Manço"},
                      OwnPageCase{"Cp1255", "he-IL", "CP1255", "אריק איינשטיין"},
                      OwnPageCase{"Cp1256", "ar-EG", "CP1256", "أم كلثوم"},
                      OwnPageCase{"Cp1257", "lt-LT", "CP1257", "Žalvarinis"},
                      OwnPageCase{"ShiftJis", "ja-JP", "CP932", "宇多田ヒカル"},
                      OwnPageCase{"ShiftJisWithLatinWord", "ja-JP", "CP932", "ベストCD盤"},
                      OwnPageCase{"Gbk", "zh-CN", "GBK", "王菲"},
                      OwnPageCase{"Big5", "zh-TW", "CP950", "鄧麗君"},
                      OwnPageCase{"Cp949", "ko-KR", "CP949", "조용필"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every plausible spelling of a name, for the names of files written on another system.
TEST(PlausibleDecodingsTest, TheRulesReadingFirstThenTheOthers) {
  // Under ru-RU, the CP1251 name gives the rule's Cyrillic reading first and its Windows-1252
  // reading second. Latin-1 text and valid UTF-8 each give a single spelling. Under en-US, only
  // the Windows-1252 reading is left.
  Init({"ru-RU"});
  const std::string kino = Iconv("Кино.wav", "CP1251");
  EXPECT_EQ(PlausibleDecodings(kino), (std::vector<std::string>{"Кино.wav", "Êèíî.wav"}));
  const std::string cafe = Iconv("Café Noël.wav", "LATIN1");
  EXPECT_EQ(PlausibleDecodings(cafe), std::vector<std::string>{"Café Noël.wav"});
  EXPECT_EQ(PlausibleDecodings("Кино.wav"), std::vector<std::string>{"Кино.wav"});
  Init({"en-US"});
  EXPECT_EQ(PlausibleDecodings(kino), std::vector<std::string>{"Êèíî.wav"});
}

}  // namespace
}  // namespace pellar::encoding
