/*
 * Tests File::Read across formats using 2.5 s tones made once per suite and copied into each
 * test's folder. Cases tag the copies with TagLib, or write DSF, DSDIFF and APE bytes from
 * fixtures, then check tags, length, sample rate, bitrate and artwork against what each format
 * keeps. Other tests bound how much a huge sparse file or a long MP3 costs in BytesRead, and check
 * that broken input gives "invalid file". Further tests compare concurrent reads with sequential
 * ones, and compare lengths and rates of files from other tools with ffprobe or the file's size.
 */
#include "tagreader/tag_reader.h"

#include <taglib/aifffile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "lib/utils/picture_limit.h"
#include "media_fixtures/dsd_files.h"
#include "media_fixtures/media_fixtures.h"
#include "media_fixtures/unusual_files.h"
#include "tagreader/tag_writers.h"
#include "testing/bytes_read.h"

namespace pellar::tagreader {
namespace {

using namespace std::chrono_literals;
using namespace pellar::testing;
using namespace pellar::tagreader::testing;
using Path = std::filesystem::path;

// The tones every test copies: made once, 2.5 seconds each.
class TagReaderTest : public ::testing::Test {
 protected:
  // Runs once for the suite because encoding is slow. The TempDir is heap-allocated so it outlives
  // each test, and TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    tones_ = new TempDir;
    const std::pair<const char*, const char*> kTones[] = {
        {"mp3", "-c:a libmp3lame -id3v2_version 0"},
        {"flac", "-c:a flac"},
        {"ogg", "-c:a libvorbis"},
        {"opus", "-c:a libopus"},
        {"m4a", "-c:a aac"},
        {"wav", "-c:a pcm_s16le"},
        {"aiff", "-c:a pcm_s16be"},
        {"wv", "-c:a wavpack"},
    };
    // An assertion failure returns from this setup, so tones after a failed one are not made.
    for (auto [ext, args] : kTones)
      ASSERT_TRUE(MakeTone(*tones_ / (std::string("tone.") + ext), args, 2.5));
    // APE is written from fixture bytes rather than encoded by ffmpeg.
    WriteFile(*tones_ / "tone.ape", MakeApe(2.5));
  }
  static void TearDownTestSuite() { delete tones_; }

  // A copy of the tone of this extension, named `name` in this test's folder.
  Path Tone(const std::string& ext, const std::string& name) {
    Path path = dir_ / name;
    // copy_file fails if the target exists, so each name can be used only once per test.
    std::filesystem::copy_file(*tones_ / ("tone." + ext), path);
    return path;
  }

  // Shared by every test in the suite; null until SetUpTestSuite runs.
  static TempDir* tones_;
  TempDir dir_;
};

TempDir* TagReaderTest::tones_ = nullptr;

// The tag fields beyond title, artist, album, genre, year and track; these are the ones some
// formats keep and others drop.
struct Extras {
  const char* album_artist;
  int total_tracks, disc, total_discs;
  bool compilation;
};
// What each tag format keeps of AddProperties.
constexpr Extras kAllExtras{"Various Artists", 12, 1, 2, true};
// MP4 keeps album artist, disc number and compilation, but neither total.
constexpr Extras kMp4Extras{"Various Artists", 0, 1, 0, true};
// ID3v1 keeps none of them.
constexpr Extras kNoExtras{"", 0, 0, 0, false};

TEST_F(TagReaderTest, ReadsTagsAndPropertiesOfEveryFormat) {
  struct Case {
    std::string name;
    std::function<bool(const Path&)> make;
    int samplerate;
    Extras extras;
    // The ID3v1 case replaces this with kLatin1Title.
    TagLib::String title = kTitle;
  };
  // Builds a maker that copies the suite's tone for ext and tags it, by default with WriteTags.
  auto tone = [&](const char* ext, std::function<bool(const Path&)> tag = WriteTags) {
    return [=](const Path& path) {
      std::filesystem::copy_file(*tones_ / (std::string("tone.") + ext), path);
      return tag(path);
    };
  };
  // Builds a maker for formats without a tone: it writes the whole file from bytes made in memory.
  auto bytes = [](std::function<std::string()> make) {
    return [=](const Path& path) {
      WriteFile(path, make());
      return true;
    };
  };
  const Case cases[] = {
      {"id3v1.mp3", tone("mp3", [](auto& p) { return WriteMp3Tags(p, 1); }), 44100, kNoExtras,
       kLatin1Title},
      {"id3v23.mp3", tone("mp3", [](auto& p) { return WriteMp3Tags(p, 3); }), 44100, kAllExtras},
      {"id3v24.mp3", tone("mp3", [](auto& p) { return WriteMp3Tags(p, 4); }), 44100, kAllExtras},
      {"song.flac", tone("flac"), 44100, kAllExtras},
      {"song.ogg", tone("ogg"), 44100, kAllExtras},
      {"song.opus", tone("opus"), 48000, kAllExtras},
      {"song.m4a", tone("m4a"), 44100, kMp4Extras},
      {"song.wav", tone("wav"), 44100, kAllExtras},
      {"song.aiff", tone("aiff"), 44100, kAllExtras},
      {"song.ape", tone("ape"), 44100, kAllExtras},
      {"song.wv", tone("wv"), 44100, kAllExtras},
      {"song.dsf", bytes([] { return MakeDsf(2.5, RenderId3v2()); }), 2822400, kAllExtras},
      {"song.dff", bytes([] { return MakeDsdiff(2.5, RenderId3v2()); }), 2822400, kAllExtras},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Path path = dir_ / c.name;
    ASSERT_TRUE(c.make(path));
    auto file = File::Read(path);
    ASSERT_TRUE(file) << file.error().message();
    // to8Bit(true) gives UTF-8, the form the getters are compared in.
    EXPECT_EQ(file->Title(), c.title.to8Bit(true));
    EXPECT_EQ(file->Artist(), "Artist");
    EXPECT_EQ(file->Album(), "Album");
    EXPECT_EQ(file->Genre(), "Jazz");
    EXPECT_EQ(file->Year(), 1999);
    EXPECT_EQ(file->Track(), 3);
    EXPECT_EQ(file->AlbumArtist(), c.extras.album_artist);
    EXPECT_EQ(file->TotalTracks(), c.extras.total_tracks);
    EXPECT_EQ(file->DiscNumber(), c.extras.disc);
    EXPECT_EQ(file->TotalDisks(), c.extras.total_discs);
    EXPECT_EQ(file->IsCompilation(), c.extras.compilation);
    // Length is whole seconds: each 2.5 s tone reads as 2 s.
    EXPECT_EQ(file->Length(), 2s);
    EXPECT_EQ(file->Samplerate(), c.samplerate);
    EXPECT_GT(file->Bitrate(), 0);
    EXPECT_EQ(file->Artwork(), "");
    // Close may be called twice; after it the getters return empty values, as the title check
    // shows.
    file->Close();
    file->Close();
    EXPECT_EQ(file->Title(), "");
  }
}

TEST_F(TagReaderTest, DsdLengthComesFromTheHeaders) {
  WriteFile(dir_ / "long.dsf", MakeDsf(205, ""));
  auto dsf = File::Read(dir_ / "long.dsf");
  ASSERT_TRUE(dsf) << dsf.error().message();
  // A 205 s DSF gives exactly that length from its header, with no audio scan.
  EXPECT_EQ(dsf->Length(), std::chrono::nanoseconds(205'000'000'000));
  EXPECT_EQ(dsf->Bitrate(), 5644);  // 2,822,400 one-bit samples a second, two channels
  EXPECT_EQ(dsf->Title(), "");

  WriteFile(dir_ / "short.dff", MakeDsdiff(1.5, ""));
  auto dff = File::Read(dir_ / "short.dff");
  ASSERT_TRUE(dff) << dff.error().message();
  // 1.5 s reads as 1 s, since only whole seconds are kept.
  EXPECT_EQ(dff->Length(), 1s);
  // 2,822,400 × 2 / 1000 = 5644.8, so the bitrate is truncated, not rounded.
  EXPECT_EQ(dff->Bitrate(), 5644);
}

// Two distinct byte strings used as pictures; the cases check which one comes back as Artwork.
const std::string kFront = "\xFF\xD8\xFF\xE0 front cover";
const std::string kBack = "\xFF\xD8\xFF\xE0 back cover";

// Base64 through TagLib, used to put pictures into Vorbis comment fields as text.
std::string Base64(const std::string& bytes) {
  auto text = TagLib::ByteVector(bytes.data(), bytes.size()).toBase64();
  return std::string(text.data(), text.size());
}

// Opens path as type F, runs edit and saves; returns false if TagLib cannot parse the file or the
// save fails.
template <class F>
bool Edit(const Path& path, const std::function<void(F&)>& edit) {
  F file(path.c_str());
  if (!file.isValid()) return false;
  edit(file);
  return file.save();
}

TEST_F(TagReaderTest, ReadsTheFirstPictureWhereTheFormatHasARule) {
  struct Case {
    std::string name;
    std::string ext;
    std::function<bool(const Path&)> write;
    std::string picture;
  };
  // A rendered FLAC picture block in base64, the form a METADATA_BLOCK_PICTURE field holds.
  auto block = [](const std::string& bytes) {
    auto rendered = PictureBlock(bytes);
    return Base64(std::string(rendered.data(), rendered.size()));
  };
  const Case cases[] = {
      {"back-then-front.mp3", "mp3",
       [](const Path& p) {
         // The back picture is added before the front one and is the one expected, so the first
         // frame is read regardless of the picture type argument.
         return Edit<TagLib::MPEG::File>(p, [](auto& f) {
           f.ID3v2Tag(true)->addFrame(PictureFrame(kBack, 4));
           f.ID3v2Tag(true)->addFrame(PictureFrame(kFront, 3));
         });
       },
       kBack},
      {"none.mp3", "mp3", [](const Path& p) { return WriteMp3Tags(p, 4); }, ""},
      {"cover.flac", "flac",
       [](const Path& p) {
         return Edit<TagLib::FLAC::File>(p, [](auto& f) {
           auto* picture = new TagLib::FLAC::Picture;
           picture->setData(TagLib::ByteVector(kFront.data(), kFront.size()));
           f.addPicture(picture);
         });
       },
       kFront},
      {"cover.m4a", "m4a",
       [](const Path& p) {
         return Edit<TagLib::MP4::File>(p, [](auto& f) {
           TagLib::MP4::CoverArtList covers;
           covers.append({TagLib::MP4::CoverArt::JPEG, {kFront.data(), unsigned(kFront.size())}});
           f.tag()->setItem("covr", covers);
         });
       },
       kFront},
      {"block.ogg", "ogg",
       [&](const Path& p) {
         return Edit<TagLib::Ogg::Vorbis::File>(
             p, [&](auto& f) { f.tag()->addField("METADATA_BLOCK_PICTURE", block(kFront)); });
       },
       kFront},
      {"coverart-first.ogg", "ogg",
       [&](const Path& p) {
         // When both fields are present, COVERART is read in preference to METADATA_BLOCK_PICTURE,
         // even though it was added second.
         return Edit<TagLib::Ogg::Vorbis::File>(p, [&](auto& f) {
           f.tag()->addField("METADATA_BLOCK_PICTURE", block(kFront));
           f.tag()->addField("COVERART", Base64(kBack));
         });
       },
       kBack},
      {"broken-lines.ogg", "ogg",
       [&](const Path& p) {
         // The block is of 200 bytes so its base64 runs past several wrap points.
         std::string text = block(std::string(200, 'x'));
         // Inserts a CRLF every 76 characters; the step of 78 skips the two added characters
         // (inserts at 76, 154, 232…). The strict decoder rejects the wrapped text, so no artwork
         // results.
         for (std::size_t at = 76; at < text.size(); at += 78) text.insert(at, "\r\n");
         return Edit<TagLib::Ogg::Vorbis::File>(
             p, [&](auto& f) { f.tag()->addField("METADATA_BLOCK_PICTURE", text); });
       },
       ""},
      {"not-a-block.ogg", "ogg",
       [&](const Path& p) {
         // This is valid base64, but its 4 decoded bytes are too few for a picture block, so no
         // artwork results.
         return Edit<TagLib::Ogg::Vorbis::File>(
             p, [&](auto& f) { f.tag()->addField("METADATA_BLOCK_PICTURE", Base64("tiny")); });
       },
       ""},
      {"cover.opus", "opus",
       [&](const Path& p) {
         // Opus, WAV, AIFF and DSF pictures are not read: each of these cases expects empty
         // artwork.
         return Edit<TagLib::Ogg::Opus::File>(
             p, [&](auto& f) { f.tag()->addField("METADATA_BLOCK_PICTURE", block(kFront)); });
       },
       ""},
      {"cover.wav", "wav",
       [](const Path& p) {
         return Edit<TagLib::RIFF::WAV::File>(
             p, [](auto& f) { f.ID3v2Tag()->addFrame(PictureFrame(kFront, 3)); });
       },
       ""},
      {"cover.aiff", "aiff",
       [](const Path& p) {
         return Edit<TagLib::RIFF::AIFF::File>(
             p, [](auto& f) { f.tag()->addFrame(PictureFrame(kFront, 3)); });
       },
       ""},
      {"cover.dsf", "",
       [](const Path& p) {
         WriteFile(p, MakeDsf(1, RenderId3v2(kFront)));
         return true;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty ext means the case writes the whole file itself rather than copying a tone.
    Path path = c.ext.empty() ? dir_ / c.name : Tone(c.ext, c.name);
    ASSERT_TRUE(c.write(path));
    auto file = File::Read(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->Artwork(), c.picture);
  }
}

TEST_F(TagReaderTest, PicturesOverTheCapacityCountAsNone) {
  // A picture of exactly the capacity is kept whole; one byte more is dropped entirely, not
  // truncated.
  for (std::size_t size : {utils::kPictureCapacity, utils::kPictureCapacity + 1}) {
    SCOPED_TRACE(size);
    std::string picture(size, '\x42');
    Path path = Tone("mp3", "big-" + std::to_string(size) + ".mp3");
    ASSERT_TRUE(Edit<TagLib::MPEG::File>(
        path, [&](auto& f) { f.ID3v2Tag(true)->addFrame(PictureFrame(picture, 3)); }));
    auto file = File::Read(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Artwork().size(), size == utils::kPictureCapacity ? size : 0);
  }
}

// Pictures above what every examination may read are still read whole: the tag's own header
// declares their size.
TEST_F(TagReaderTest, LargePicturesAreReadWhole) {
  // 6 MiB plus the prefix, above the per-examination read limit described above.
  std::string picture = kFront + std::string(6 << 20, '\x5a');
  // Every 4096th byte holds its block number (byte 8192 holds 2), so a chunk read from the wrong
  // place would not compare equal.
  for (size_t i = 0; i < picture.size(); i += 4096) picture[i] = static_cast<char>(i >> 12);
  auto block = [](const std::string& bytes) {
    auto rendered = PictureBlock(bytes);
    return Base64(std::string(rendered.data(), rendered.size()));
  };
  const std::pair<std::string, std::function<bool(const Path&)>> cases[] = {
      {"mp3",
       [&](const Path& p) {
         return Edit<TagLib::MPEG::File>(
             p, [&](auto& f) { f.ID3v2Tag(true)->addFrame(PictureFrame(picture, 3)); });
       }},
      {"flac",
       [&](const Path& p) {
         return Edit<TagLib::FLAC::File>(p, [&](auto& f) {
           auto* cover = new TagLib::FLAC::Picture;
           cover->setData(TagLib::ByteVector(picture.data(), picture.size()));
           f.addPicture(cover);
         });
       }},
      {"m4a",
       [&](const Path& p) {
         return Edit<TagLib::MP4::File>(p, [&](auto& f) {
           TagLib::MP4::CoverArtList covers;
           covers.append({TagLib::MP4::CoverArt::JPEG, {picture.data(), unsigned(picture.size())}});
           f.tag()->setItem("covr", covers);
         });
       }},
      {"ogg",
       [&](const Path& p) {
         return Edit<TagLib::Ogg::Vorbis::File>(
             p, [&](auto& f) { f.tag()->addField("METADATA_BLOCK_PICTURE", block(picture)); });
       }},
  };
  for (const auto& [ext, write] : cases) {
    SCOPED_TRACE(ext);
    Path path = Tone(ext, "large-picture." + ext);
    ASSERT_TRUE(write(path));
    auto file = File::Read(path);
    ASSERT_TRUE(file) << file.error().message();
    const std::string artwork = file->Artwork();
    EXPECT_EQ(artwork.size(), picture.size());
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps 6 MiB strings out of a failure message.
    EXPECT_TRUE(artwork == picture);
    // The length is still 2 s, so the large tag does not disturb the audio measurement.
    EXPECT_EQ(file->Length(), 2s);
  }
}

// A file of 2 GB, all but its start a hole on disk, reads only a few MiB: its tags and length
// come from its headers, and a scan for frames through the rest stops early.
TEST_F(TagReaderTest, AHugeSparseFileIsReadOnlyAsFarAsItsHeadersJustify) {
  // 2 << 30 is 2 GiB; 16 << 20 is 16 MiB.
  constexpr int64_t kHuge = int64_t{2} << 30;
  constexpr int64_t kFewMiB = int64_t{16} << 20;
  const std::string exts[] = {"mp3", "flac", "ogg", "opus", "m4a", "wav", "aiff", "wv", "ape"};
  for (const std::string& ext : exts) {
    for (bool with_audio : {false, true}) {
      SCOPED_TRACE(ext + (with_audio ? " after a tone" : " of zeros"));
      const std::string name = std::string(with_audio ? "tone" : "zeros") + "-huge." + ext;
      // A tone grown to 2 GiB, or an empty file grown to 2 GiB of zeros; resize_file fills the
      // growth with zeros.
      Path path = with_audio ? Tone(ext, name) : dir_ / name;
      if (!with_audio) WriteFile(path, "");
      std::filesystem::resize_file(path, kHuge);
      // BytesRead is sampled before and after, and a negative reading fails the test at once.
      const int64_t before = BytesRead();
      ASSERT_GE(before, 0);
      (void)File::Read(path);  // a tone's tags and length, or "invalid file"
      // Only the difference is bounded, so earlier reads by the test do not count.
      EXPECT_LT(BytesRead() - before, kFewMiB);
    }
  }
}

// An MP3 longer than an examination reads, without a header that states its length: its
// length is still its own, measured from the part read.
TEST_F(TagReaderTest, ALongMp3WithoutALengthHeaderIsMeasuredFromWhatIsRead) {
  const Path path = dir_ / "long.mp3";
  // 360 s at 128 kbit/s is about 5.76 MB (checked above 5 MiB next), with no Xing header, so the
  // length must come from the frames.
  ASSERT_TRUE(MakeTone(path, "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0", 360));
  ASSERT_GT(static_cast<int64_t>(std::filesystem::file_size(path)), int64_t{5} << 20);
  const int64_t before = BytesRead();
  auto file = File::Read(path);
  // The bound is checked before the result, so it holds even if the read fails.
  EXPECT_LT(BytesRead() - before, int64_t{16} << 20);
  ASSERT_TRUE(file) << file.error().message();
  // Within 2 s of 360, although well under the whole file may be read.
  EXPECT_NEAR(std::chrono::duration<double>(file->Length()).count(), 360, 2);
  EXPECT_NEAR(file->Bitrate(), 128, 2);
}

TEST_F(TagReaderTest, OpensPathsOutsideAscii) {
  // Cyrillic and Japanese folder and file names, with spaces and guillemets, must open like ASCII
  // ones.
  Path folder = dir_ / "Музыка" / "日本語 の 歌";
  std::filesystem::create_directories(folder);
  Path path = folder / "песня «1».flac";
  std::filesystem::copy_file(*tones_ / "tone.flac", path);
  ASSERT_TRUE(WriteTags(path));
  auto file = File::Read(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->Title(), kTitle.to8Bit(true));
  EXPECT_EQ(file->Length(), 2s);
}

TEST_F(TagReaderTest, BrokenFilesGiveInvalidFile) {
  // Every case must fail with exactly "invalid file", whatever is wrong with it.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", "just some text"},
      {"empty.flac", ""},
      {"garbage.flac", std::string(5000, '\x17')},
      {"garbage.ogg", std::string(5000, '\x17')},
      {"garbage.opus", "OggS" + std::string(5000, '\x17')},
      {"garbage.m4a", std::string(5000, '\x17')},
      {"garbage.dsf", std::string(5000, '\x17')},
      {"garbage.dff", std::string(5000, '\x17')},
      {"bad-fmt.dsf", MakeDsf(1, "").substr(0, 60)},
      {"dsd-magic.dsf", "DSD "},
      {"no-prop.dff", "FRM8" + std::string(7, '\0') +
                          "\x04"
                          "DSD "},
      {"cut.dff", MakeDsdiff(0.01, "").substr(0, 100)},
  };
  // Tones of these formats cut to 40 bytes must also fail. Formats read more leniently are cut in
  // DamagedFilesThatOpenReadSafely instead.
  for (const char* ext : {"flac", "ogg", "opus", "m4a"}) {
    std::string tone = ReadFile(*tones_ / (std::string("tone.") + ext));
    cases.push_back({std::string("cut.") + ext, tone.substr(0, 40)});
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteFile(dir_ / name, bytes);
    auto file = File::Read(dir_ / name);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "invalid file");
  }
  // A path that does not exist gives the same message as a broken file.
  auto missing = File::Read(dir_ / "missing.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "invalid file");
}

TEST_F(TagReaderTest, PropertiesAreWhatTheAudioHolds) {
  for (const auto& unusual : UnusualFiles()) {
    SCOPED_TRACE(unusual.name);
    Path path = dir_ / unusual.name;
    ASSERT_TRUE(unusual.make(path));
    auto file = File::Read(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->Length(), unusual.length);
    EXPECT_EQ(file->Samplerate(), unusual.samplerate);
    EXPECT_GE(file->Bitrate(), 0);
    // Bitrate is positive exactly when the expected length is above zero.
    EXPECT_EQ(file->Bitrate() > 0, unusual.length > 0s);
  }
}

// Formats TagLib takes leniently still read without harm.
TEST_F(TagReaderTest, DamagedFilesThatOpenReadSafely) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage.mp3", std::string(5000, '\x17')},
      {"garbage.ape", std::string(5000, '\x17')},
      {"garbage.wv", std::string(5000, '\x17')},
      {"garbage.wav", "RIFF" + std::string(5000, '\x17')},
      {"garbage.aiff", "FORM" + std::string(5000, '\x17')},
  };
  for (const char* ext : {"mp3", "wav", "aiff", "wv", "ape"}) {
    std::string tone = ReadFile(*tones_ / (std::string("tone.") + ext));
    // Cut to a third rather than 40 bytes, so some audio remains.
    cases.push_back({std::string("cut.") + ext, tone.substr(0, tone.size() / 3)});
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteFile(dir_ / name, bytes);
    auto file = File::Read(dir_ / name);
    // Either a refusal with "invalid file" or a file that reads is accepted.
    if (!file) {
      EXPECT_EQ(file.error().message(), "invalid file");
      continue;
    }
    EXPECT_GE(file->Length().count(), 0);
    EXPECT_EQ(file->Artwork(), "");
    // The getters are called only to run them on damaged data; their results are discarded.
    file->Title(), file->AlbumArtist(), file->TotalTracks(), file->IsCompilation();
  }
}

}  // namespace
}  // namespace pellar::tagreader

namespace pellar::tagreader {
namespace {

// A WAV file tagged only in its RIFF INFO chunk (as ffmpeg writes it) reads that chunk; one
// with an ID3v2 tag as well reads the ID3v2 tag.
TEST_F(TagReaderTest, WavFilesTaggedOnlyInTheirInfoChunk) {
  const Path info = dir_ / "info.wav";
  // -c copy keeps the tone's audio unchanged and adds only the metadata.
  ASSERT_TRUE(pellar::testing::Run(
      "ffmpeg -nostdin -v error -y -i " + Quote(*tones_ / "tone.wav") +
      " -metadata title=Naima -metadata artist='John Coltrane' -metadata album='Giant "
      "Steps' -metadata genre=Jazz -metadata date=1960 -metadata track=6 -c copy " +
      Quote(info)));
  auto file = File::Read(info);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->Title(), "Naima");
  EXPECT_EQ(file->Artist(), "John Coltrane");
  EXPECT_EQ(file->Album(), "Giant Steps");
  EXPECT_EQ(file->Genre(), "Jazz");
  EXPECT_EQ(file->Year(), 1960);
  EXPECT_EQ(file->Track(), 6);
  file->Close();

  {
    TagLib::RIFF::WAV::File wav(info.c_str());
    // After an ID3v2 title is added, Read takes it instead of the INFO chunk's "Naima".
    wav.ID3v2Tag()->setTitle("From ID3v2");
    ASSERT_TRUE(wav.save());
  }
  auto both = File::Read(info);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Title(), "From ID3v2");
  both->Close();

  // The track number as other taggers write it, in ITRK.
  const Path itrk = dir_ / "itrk.wav";
  std::filesystem::copy_file(*tones_ / "tone.wav", itrk);
  {
    TagLib::RIFF::WAV::File wav(itrk.c_str());
    wav.InfoTag()->setFieldText("INAM", "Cousin Mary");
    wav.InfoTag()->setFieldText("ITRK", "1");
    ASSERT_TRUE(wav.save());
  }
  auto numbered = File::Read(itrk);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->Title(), "Cousin Mary");
  // The track number comes from ITRK when the file has no other track field.
  EXPECT_EQ(numbered->Track(), 1);
}

}  // namespace
}  // namespace pellar::tagreader

namespace pellar::tagreader {
namespace {

// Files of every format read on several threads at once give what they give one at a time.
TEST_F(TagReaderTest, DifferentFilesReadAtOnceAgreeWithReadsOneAtATime) {
  // Only the values compared across threads; artwork is reduced to its size.
  struct Read {
    std::string title, artist;
    std::chrono::nanoseconds length;
    int samplerate;
    size_t artwork;
    bool operator==(const Read&) const = default;
  };
  auto read = [](const Path& path) {
    auto file = File::Read(path);
    EXPECT_TRUE(file) << path;
    // A failed read gives a default Read, which matches the expected value only if that file also
    // failed in the sequential pass.
    if (!file) return Read{};
    return Read{file->Title(), file->Artist(), file->Length(), file->Samplerate(),
                file->Artwork().size()};
  };
  std::vector<Path> paths;
  for (const char* ext : {"mp3", "flac", "ogg", "opus", "m4a", "wav", "aiff", "wv", "ape"}) {
    paths.push_back(Tone(ext, std::string("t.") + ext));
    // WriteTags may fail on the WAV copy without failing the test; that file is then read untagged
    // on every pass.
    EXPECT_TRUE(WriteTags(paths.back()) || std::string(ext) == "wav") << ext;
  }
  std::vector<Read> expected;
  // Expected values come from single-threaded reads made before any thread starts.
  for (const Path& path : paths) expected.push_back(read(path));

  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 6; ++round) {
        for (size_t i = 0; i < paths.size(); ++i) {
          // With 9 paths, thread 2 in round 1 starts at index (0 + 2 + 1) % 9 = 3.
          const size_t k = (i + t + round) % paths.size();  // a different order on each thread
          // mismatches is atomic because every thread increments it.
          if (!(read(paths[k]) == expected[k])) ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace pellar::tagreader

namespace pellar::tagreader {
namespace {

// Lengths and rates of files as other programs write them, where TagLib's figures are missing
// or wrong: an MPEG Layer II stream (its first frame counted), MP3s without a length header,
// tracker modules (their bitrate the file's, not the rendered sound's) and MP4 streams of
// codecs TagLib does not describe (their rate and bitrate the stream's own, as ffprobe reads
// them), and an M4A that states its priming and padding only as iTunes does (iTunSMPB).
TEST_F(TagReaderTest, LengthsAndRatesOfRealWorldFiles) {
  struct Case {
    const char* name;
    std::function<bool(const Path&)> make;
    double seconds;  // what it plays for; Length gives the whole seconds
    int samplerate;
    int bitrate;  // kilobits per second; -1: the file's size over its length, within 10%
  };
  // Builds a maker that renders an ffmpeg lavfi source with the given encoder arguments.
  auto ffmpeg = [](const std::string& source, const std::string& args) {
    return [=](const Path& path) {
      return pellar::testing::Run("ffmpeg -nostdin -v error -y -f lavfi -i " + source + " " + args +
                                  " " + Quote(path));
    };
  };
  // Returns the maker of the UnusualFiles entry with this name. If there is none it returns an
  // empty function, which fails the assertion in the loop.
  auto unusual = [](const std::string& name) {
    for (const auto& file : UnusualFiles())
      if (file.name == name) return file.make;
    return std::function<bool(const Path&)>();
  };
  // 2.01 s reads as Length 2 s.
  const std::string tone = "sine=duration=2.01:sample_rate=44100";
  const std::string tone48k = "sine=duration=2.5:sample_rate=48000";
  const Case cases[] = {
      {"layer2.mp2", ffmpeg(tone, "-c:a mp2 -b:a 192k"), 2.01, 44100, 192},
      {"layer2-600s.mp2", ffmpeg("anullsrc=d=600", "-c:a mp2 -b:a 64k -ac 1"), 600, 44100, 64},
      {"tagged-cbr.mp3",
       ffmpeg(tone, "-c:a libmp3lame -b:a 160k -write_xing 0 -write_id3v1 1 -metadata title=T"),
       2.01, 44100, 160},
      // An APE tag with a cover of 60 kB at its end, which ffprobe measures as 3 s of sound.
      {"ape-tagged-cbr.mp3",
       [&](const Path& path) {
         // 10.01 s of 160 kbit/s audio, then a 60,000-byte binary APE item. The expected bitrate
         // stays 160, so the tag's bytes must not count as audio.
         return ffmpeg("sine=duration=10.01:sample_rate=44100",
                       "-c:a libmp3lame -b:a 160k -write_xing 0")(path) &&
                Edit<TagLib::MPEG::File>(path, [](auto& f) {
                  TagLib::APE::Item cover;
                  cover.setKey("Cover Art (Front)");
                  cover.setType(TagLib::APE::Item::Binary);
                  cover.setBinaryData(TagLib::ByteVector(60'000, 'c'));
                  f.APETag(true)->setItem("Cover Art (Front)", cover);
                });
       },
       10.01, 44100, 160},
      {"vbr-without-xing.mp3", unusual("vbr-without-xing.mp3"), 20, 44100, -1},
      {"tone.mod", unusual("tone.mod"), 7.68, 48000, -1},
      {"tone.s3m", unusual("tone.s3m"), 7.68, 48000, -1},
      {"tone.it", unusual("tone.it"), 7.68, 48000, -1},
      {"ac3.m4a", ffmpeg(tone48k, "-c:a ac3 -b:a 192k"), 2.5, 48000, -1},
      {"eac3.mp4", ffmpeg(tone48k, "-c:a eac3 -b:a 96k"), 2.5, 48000, -1},
      {"flac.mp4", ffmpeg(tone48k, "-c:a flac -strict experimental"), 2.5, 48000, -1},
      {"opus.mp4", ffmpeg(tone48k, "-c:a libopus -b:a 64k"), 2.5, 48000, -1},
      // Its sample description states 48,000 (as in TagLib's own flac96.m4a), its STREAMINFO
      // 96,000.
      {"flac96k.mp4",
       [&](const Path& path) {
         // Encoded at 96 kHz; the rate in the MP4 sample description is then overwritten with
         // 48,000, while the FLAC stream information keeps 96,000.
         if (!ffmpeg("sine=duration=2.5:sample_rate=96000", "-c:a flac -strict experimental")(path))
           return false;
         std::string bytes = pellar::testing::ReadFile(path);
         // The first "fLaC" is taken as the sample entry's type code. In an MP4 audio sample entry
         // the rate field lies 28 bytes after it. A file without the code fails the case.
         const size_t entry = bytes.find("fLaC");
         if (entry == std::string::npos) return false;
         bytes.replace(entry + 28, 4, std::string("\xBB\x80\0\0", 4));  // 48000 in 16.16
         pellar::testing::WriteFile(path, bytes);
         return true;
       },
       2.5, 96000, -1},
      // 1.99 s of sound after 1024 frames of priming, which TagLib's 2.01 s counts in.
      {"itunes-gapless.m4a",
       [&](const Path& path) {
         // With -use_editlist 0, no edit list states the priming; only the tag set below does.
         return ffmpeg("sine=duration=1.99:sample_rate=44100",
                       "-c:a aac -b:a 96k -use_editlist 0")(path) &&
                Edit<TagLib::MP4::File>(path, [](auto& f) {
                  f.tag()->setItem(
                      "----:com.apple.iTunes:iTunSMPB",
                      TagLib::StringList(" 00000000 00000400 000001B1 00000000000156CF"));
                });
       },
       1.99, 44100, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Path path = dir_ / c.name;
    ASSERT_TRUE(c.make && c.make(path));
    auto file = File::Read(path);
    ASSERT_TRUE(file) << file.error().message();
    // Length is compared in whole seconds: 2.01 gives 2, 7.68 gives 7, 1.99 gives 1.
    EXPECT_EQ(file->Length(), std::chrono::seconds(static_cast<int>(c.seconds)));
    EXPECT_EQ(file->Samplerate(), c.samplerate);
    // For .mp4 cases both values must also equal ffprobe's. ffprobe gives bit/s, so the integer
    // division makes 96,123 into 96.
    if (std::string_view(c.name).ends_with(".mp4")) {
      auto probed = [&](const char* entry) {
        return std::stoi(pellar::testing::Output(
            std::string("ffprobe -v error -select_streams a -show_entries stream=") + entry +
            " -of csv=p=0 " + Quote(path)));
      };
      EXPECT_EQ(file->Samplerate(), probed("sample_rate"));
      EXPECT_EQ(file->Bitrate(), probed("bit_rate") / 1000);
    }
    // A case with a fixed bitrate must match it exactly.
    if (c.bitrate >= 0) {
      EXPECT_EQ(file->Bitrate(), c.bitrate);
      continue;
    }
    // Otherwise the bitrate is judged against the file size. For example, a 100,000-byte file of
    // 2.5 s gives 320 kbit/s, and 33 either side is allowed.
    const double from_size = std::filesystem::file_size(path) * 8.0 / 1000 / c.seconds;
    EXPECT_NEAR(file->Bitrate(), from_size, from_size * 0.1 + 1);
  }
}

}  // namespace
}  // namespace pellar::tagreader
