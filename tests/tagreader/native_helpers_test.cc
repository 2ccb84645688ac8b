/*
 * Tests the tag reader's helpers directly and through File::Read. It covers strict base64 decoding
 * and exact-key property lookup, where numbers come from leading digits. It also checks how a
 * compilation flag, disc total and track total are read from FLAC comments and ID3v2 frames. The
 * fixture remakes a 0.1 s FLAC tone for each edit, so each case sees only the fields it adds.
 */
#include "tagreader/native_helpers.h"

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

#include "lib/taglib/file_types.h"
#include "media_fixtures/media_fixtures.h"
#include "tagreader/tag_reader.h"

namespace pellar::tagreader {
namespace {

using namespace pellar::testing;

TEST(DecodeBase64Test, AcceptsOnlyStrictPaddedBase64) {
  // Any input that is not strict, padded, standard-alphabet base64 decodes to "", the same result
  // as empty input, so an empty result cannot tell failure from empty data.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"AP8A/w==", std::string("\x00\xff\x00\xff", 4)},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWF", ""},         // not a multiple of 4
      {"TQ=A", ""},        // padding then data
      {"T===", ""},        // second character must be in the alphabet
      {"TQ==TWFu", ""},    // padding before the last group
      {"TWFu\nTWFu", ""},  // line breaks are not skipped
      {"TW u", ""},        // nor spaces
      {"TWF-", ""},        // URL alphabet is not standard
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(DecodeBase64(text), bytes) << text;
}

class PropertyLookupTest : public ::testing::Test {
 protected:
  // The previous file is removed first, so repeated calls in one test each start from a fresh
  // tone. The edit runs on the Xiph comment, which is created if absent, before the file is saved.
  std::filesystem::path Flac(const std::function<void(TagLib::Ogg::XiphComment&)>& edit) {
    auto path = dir_ / "x.flac";
    std::filesystem::remove(path);
    EXPECT_TRUE(MakeTone(path, "-c:a flac", 0.1));
    TagLib::FLAC::File file(path.c_str());
    edit(*file.xiphComment(true));
    EXPECT_TRUE(file.save());
    return path;
  }
  TempDir dir_;
};

TEST_F(PropertyLookupTest, KeysMatchExactlyAndNumbersAreLeadingDigits) {
  auto path = Flac([](auto& comment) {
    // "12/x" reads as 12 because digits are taken up to the first non-digit. "yes" and "" read as
    // 0.
    comment.addField("TOTALDISCS", "2");
    comment.addField("TOTALTRACKS", "12/x");
    comment.addField("COMPILATION", "yes");
    comment.addField("DISCNUMBER", "");
  });
  TagLib::FileRef ref(path.c_str());
  const TagLib::PropertyMap map = taglib::Properties(*ref.file());
  EXPECT_EQ(IntValue(ref.file(), map, "TOTALDISCS"), 2);
  // Keys are case-sensitive: the lowercase spelling finds nothing.
  EXPECT_EQ(IntValue(ref.file(), map, "totaldiscs"), 0);
  EXPECT_EQ(IntValue(ref.file(), map, "TOTALTRACKS"), 12);
  EXPECT_EQ(IntValue(ref.file(), map, "COMPILATION"), 0);
  EXPECT_EQ(IntValue(ref.file(), map, "MISSING"), 0);
  EXPECT_EQ(StringValue(map, "COMPILATION"), "yes");
  EXPECT_EQ(StringValue(map, "MISSING"), std::nullopt);
  // A null file, an empty map and null artwork input give 0, nullopt and empty data instead of
  // failing.
  EXPECT_EQ(IntValue(nullptr, {}, "TOTALDISCS"), 0);
  EXPECT_EQ(StringValue({}, "TOTALDISCS"), std::nullopt);
  EXPECT_TRUE(ReadArtworkData(nullptr, 100).isEmpty());

  auto file = File::Read(path);
  ASSERT_TRUE(file);
  // File::Read's disc total agrees with IntValue on TOTALDISCS.
  EXPECT_EQ(file->TotalDisks(), 2);
  EXPECT_FALSE(file->IsCompilation());
}

TEST_F(PropertyLookupTest, OnlyTheNumberOneMarksACompilation) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},  {"01", true},  {"1/1", true},  {"0", false},
      {"2", false}, {"-1", false}, {"yes", false}, {"", false},
  };
  for (const auto& [value, compilation] : cases) {
    // value = value copies the structured binding into the lambda, since bindings cannot be
    // captured directly before C++20.
    auto path = Flac([value = value](auto& comment) { comment.addField("COMPILATION", value); });
    auto file = File::Read(path);
    ASSERT_TRUE(file) << value;
    EXPECT_EQ(file->IsCompilation(), compilation) << value;
  }
}

TEST_F(PropertyLookupTest, Mp3TrackAndCompilationFrames) {
  auto path = dir_ / "x.mp3";
  ASSERT_TRUE(MakeTone(path, "-c:a libmp3lame -id3v2_version 0", 0.5));
  {
    TagLib::MPEG::File mp3(path.c_str());
    auto* tag = mp3.ID3v2Tag(true);
    // The tag takes ownership of frames passed to addFrame, so they are not deleted here.
    auto* track = new TagLib::ID3v2::TextIdentificationFrame("TRCK");
    track->setText("3/12");
    tag->addFrame(track);
    auto* tcmp = new TagLib::ID3v2::TextIdentificationFrame("TCMP");
    tcmp->setText("1");
    tag->addFrame(tcmp);
    // The file is saved as ID3v2.3 with any other tag stripped, so only these frames are read.
    ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3));
  }
  auto file = File::Read(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Track(), 3);
  // The "/12" of TRCK is not taken as the track total: TotalTracks stays 0.
  EXPECT_EQ(file->TotalTracks(), 0);
  EXPECT_TRUE(file->IsCompilation());
}

}  // namespace
}  // namespace pellar::tagreader
