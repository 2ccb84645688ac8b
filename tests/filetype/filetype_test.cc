/*
 * Checks the audio file-type rules: matching a file's first bytes against known signatures, the
 * sizes of the extension sets, which names may be queued, the reason told for files left out, and
 * whether a file on disk is accepted. Match reduces MatchAudio's result to its extension, or
 * nullopt when no signature matches, so cases compare against plain strings. Disk cases write
 * tones or literal contents into a TempDir and pass paths to CheckSupported.
 */
#include "filetype/filetype.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "media_fixtures/media_fixtures.h"
#include "media_fixtures/unusual_files.h"

namespace pellar::filetype {
namespace {

using namespace std::string_literals;
using pellar::testing::MakeTone;
using pellar::testing::TempDir;
using pellar::testing::WriteFile;

// Views the string's bytes as unsigned without copying them.
std::optional<std::string_view> Match(const std::string& head) {
  auto type = MatchAudio({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
  if (!type) return std::nullopt;
  return type->extension;
}

// The counts pin both sets, so adding or removing an extension must change them here; every
// extension accepted without a signature must also be a supported one.
TEST(FileTypeTest, SetsHoldTheirExtensions) {
  EXPECT_EQ(SupportedExtensions().size(), 46u);
  EXPECT_EQ(SignaturelessExtensions().size(), 24u);
  for (auto ext : SignaturelessExtensions())
    EXPECT_TRUE(SupportedExtensions().contains(ext)) << ext;
}

TEST(FileTypeTest, SignaturesMatchTheirContent) {
  struct Case {
    std::string head;
    std::optional<std::string_view> type;
  };
  // Literals with the s suffix keep their zero bytes, which a string built from a plain char
  // pointer would drop at the first zero. Literals are split after a hex escape so that a
  // following letter such as "f", "D" or "A" is not read as another hex digit of the escape.
  const Case cases[] = {
      {"\x00\x00\x00\x20"
       "ftypisom"s,
       "mp4"},
      {"\x00\x00\x00\x20"
       "ftypMSNV"s,
       "mp4"},
      {"\x00\x00\x00\x18"
       "ftypabcd"s,
       "m4b"},
      {"\x00\x00\x00\x20"
       "ftypM4A "s,
       "m4a"},
      {"\x00\x00\x00\x20"
       "ftypqt  "s,
       std::nullopt},
      {"caff\x00\x01\x00\x00"s, "caf"},
      {"caff\x01\x00"s, std::nullopt},
      {"FRM8\x00\x00\x00\x00\x00\x00\x00\x10"
       "DSD "s,
       "dff"},
      {"DSD \x1c\x00\x00\x00"s, "dsf"},
      {"MPCK", "mpc"},
      {"MP+\x07"s, "mpc"},
      {"MP+\x17"s, "mpc"},
      {"MP+\x08"s, std::nullopt},
      {"MAC \x96\x0f"s, "ape"},
      {"wvpk", "wv"},
      {"TTA1", "tta"},
      {"TTA3", std::nullopt},
      {"OpusHead", "opus"},
      {"OpusHea", std::nullopt},
      {"\xFF\xF1"s, "aac"},
      {"\xFF\xF9"s, "aac"},
      {"\xFF\xFB\x90"s, "mp3"},
      {"\xFF\xFA\x90"s, "mp3"},  // MPEG-1 with a CRC
      {"\xFF\xF3"s, "mp3"},
      {"\xFF\xE3"s, "mp3"},  // MPEG-2.5
      {"\xFF\xE2"s, "mp3"},
      {"\xFF\xEB"s, std::nullopt},  // the reserved version
      {"\xFF\xE7"s, std::nullopt},  // layer I
      {"\xFF\xFD"s, std::nullopt},  // layer II
      {"\x00\x00\x00\x1C"
       "ftypmp42"s,
       "mp4"},
      {"RF64\xFF\xFF\xFF\xFFWAVEds64"s, "wav"},
      {"RF64\xFF\xFF\xFF\xFF"
       "AVI "s,
       std::nullopt},
      {"ID3\x04", "mp3"},
      {"OggS", "ogg"},
      {"fLaC", "flac"},
      {"RIFF\x24\x00\x00\x00WAVE"s, "wav"},
      {"FORM\x00\x00\x00\x00"
       "AIFF"s,
       "aiff"},
      {"FORM\x00\x00\x00\x00"
       "AIF"s,
       std::nullopt},
      {"0&\xB2u\x8E"
       "f\xCF\x11\xA6\xD9\x00\xAA\x00"
       "b\xCE"
       "l"s,
       "asf"},
      {"MThd", "mid"},
      {"#!AMR\n", std::nullopt},
      {std::string(261, '\0'), std::nullopt},
  };
  // On failure the head itself is printed beside the mismatch.
  for (const auto& c : cases) EXPECT_EQ(Match(c.head), c.type) << c.head;
}

// Each unusual file is made on disk, its first kHeadSize bytes must match its expected signature,
// and CheckSupported must accept the whole file.
TEST(FileTypeTest, UnusualAudioFilesCarryTheirSignatures) {
  TempDir dir;
  for (const auto& unusual : pellar::testing::UnusualFiles()) {
    SCOPED_TRACE(unusual.name);
    auto path = dir / unusual.name;
    ASSERT_TRUE(unusual.make(path));
    std::string head = pellar::testing::ReadFile(path).substr(0, kHeadSize);
    EXPECT_EQ(Match(head), unusual.signature);
    EXPECT_TRUE(CheckSupported(path));
  }
}

// Only the text after the last dot counts, and it must be lower case: "a.b.mod" queues while
// "song.MOD" and "song.SONG.MP3" do not; a name with no dot never queues.
TEST(FileTypeTest, QueuingKeepsTheCaseOfTheExtension) {
  EXPECT_TRUE(IsQueueable("song.mp3"));
  EXPECT_TRUE(IsQueueable("a.b.mod"));
  EXPECT_FALSE(IsQueueable("song.MOD"));
  EXPECT_FALSE(IsQueueable("song.SONG.MP3"));
  EXPECT_FALSE(IsQueueable("cover.jpg"));
  EXPECT_FALSE(IsQueueable("mp3"));
}

// What the upload tells of a file it does not queue: in a folder, only what may be audio; a file
// picked by itself, whatever it is.
TEST(FileTypeTest, NotQueuedFilesThatMayBeAudioAreToldWhy) {
  // picked marks a file chosen by itself rather than found in a folder; nullopt means nothing is
  // told. The same "cover.jpg" is silent in a folder but told when picked.
  const struct {
    const char* name;
    bool picked;
    std::optional<std::string> why;
  } cases[] = {
      {"song.mp3", false, std::nullopt},
      {"song.mp3", true, std::nullopt},
      {"song.mp2", false, "the extension \"mp2\" is not one the upload takes"},
      {"song.MID", false, "the extension \"MID\" is not one the upload takes"},
      {"song.midi", false, "the extension \"midi\" is not one the upload takes"},
      {"song.MP3", false, "the extension \"MP3\" is not one the upload takes"},
      {"song.MOD", false, "the extension \"MOD\" is not one the upload takes"},
      {"cover.jpg", false, std::nullopt},
      {"album.cue", false, std::nullopt},
      {"mp3", false, std::nullopt},
      {"cover.jpg", true, "the extension \"jpg\" is not one the upload takes"},
      {"mp3", true, "the file's name has no extension"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NotQueuedReason(c.name, c.picked), c.why) << c.name << (c.picked ? " picked" : "");
  }
}

// CheckSupported goes by content first: a file named .wma holding MP3 passes. A signatureless
// extension passes whatever the content and in either case ("song.mod", "song.MOD"), unlike
// IsQueueable.
TEST(FileTypeTest, UploadAcceptsAudioContentOrSignaturelessExtensions) {
  TempDir dir;
  ASSERT_TRUE(MakeTone(dir / "tone.wma", "-f mp3 -c:a libmp3lame"));
  ASSERT_TRUE(MakeTone(dir / "tone.opus", "-c:a libopus"));
  WriteFile(dir / "song.mod", "not a signature");
  WriteFile(dir / "song.MOD", "not a signature");
  // An .ape without its signature and an empty .aac, whose head holds nothing to match, are both
  // refused with the same message.
  WriteFile(dir / "song.ape", "not a signature");
  WriteFile(dir / "x.aac", "");

  EXPECT_TRUE(CheckSupported(dir / "tone.wma"));  // MP3 content, whatever the name
  EXPECT_TRUE(CheckSupported(dir / "tone.opus"));
  EXPECT_TRUE(CheckSupported(dir / "song.mod"));
  EXPECT_TRUE(CheckSupported(dir / "song.MOD"));
  for (const char* name : {"song.ape", "x.aac"}) {
    auto refused = CheckSupported(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message(), "file type is not supported");
  }
  // A path that does not exist fails as well.
  EXPECT_FALSE(CheckSupported(dir / "missing.mp3"));
}

}  // namespace
}  // namespace pellar::filetype
