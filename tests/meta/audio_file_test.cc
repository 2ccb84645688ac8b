/*
 * Tests how Parse turns one audio file into an Info record (an artist, an album and a single
 * track), along with FileDuration, Stem and NameText. TaggedFlac makes a FLAC tone with ffmpeg
 * through MakeTone, then writes Vorbis comments and an optional front cover with TagLib, and Parse
 * reads them back. Other cases parse paths that do not exist, or untagged files, so the names
 * taken from the path and the placeholder names are checked. The last test calls encoding::Init
 * first, because how a non-UTF-8 name is decoded depends on the interface languages given there.
 */
#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/tpropertymap.h>

#include <map>
#include <string>

#include "lib/encoding/encoding.h"
#include "lib/utils/normalize.h"
#include "media_fixtures/media_fixtures.h"
#include "meta/info.h"

namespace pellar::meta {
namespace {

using Tags = std::map<std::string, std::string>;

// A FLAC tone with the given Vorbis comments and, when not empty, a picture.
std::filesystem::path TaggedFlac(const testing::TempDir& dir, const std::string& name,
                                 const Tags& tags, double seconds = 1.0,
                                 const std::string& picture = "") {
  const auto path = dir / name;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void, and this one returns the path.
  EXPECT_TRUE(testing::MakeTone(path, "-c:a flac", seconds));
  TagLib::FLAC::File file(path.c_str());
  // replace gives each key exactly one value, so a key listed once in `tags` is stored once.
  TagLib::PropertyMap properties;
  for (const auto& [key, value] : tags) {
    // The value is declared UTF-8 so that Cyrillic and accented letters are stored as written.
    properties.replace(key, TagLib::String(value, TagLib::String::UTF8));
  }
  file.setProperties(properties);
  if (!picture.empty()) {
    auto* cover = new TagLib::FLAC::Picture;  // owned by the file
    cover->setType(TagLib::FLAC::Picture::FrontCover);
    cover->setMimeType("image/png");
    // ByteVector takes an unsigned length, hence the cast from size_t.
    cover->setData(TagLib::ByteVector(picture.data(), static_cast<unsigned>(picture.size())));
    file.addPicture(cover);
  }
  // If saving failed, Parse would see an untagged tone and every tag check below would fail with
  // misleading messages.
  EXPECT_TRUE(file.save());
  return path;
}

TEST(ParseTest, TaggedFile) {
  testing::TempDir dir;
  const auto path = TaggedFlac(dir, "t.flac",
                               {{"TITLE", "Песня"},
                                {"ARTIST", "Zoë"},
                                {"ALBUM", "Album"},
                                {"ALBUMARTIST", "Band"},
                                {"DATE", "1999"},
                                {"GENRE", "Rock"},
                                {"TRACKNUMBER", "3"},
                                {"TOTALTRACKS", "12"},
                                {"DISCNUMBER", "1"},
                                {"TOTALDISCS", "2"}},
                               2.9, "\x89PNG fake picture");
  // ALBUMARTIST "Band" becomes the record's artist, while the track keeps its own ARTIST "Zoë" as
  // artistname.
  const Info info = Parse(path);
  EXPECT_EQ(info.artist.name(), "Band");
  EXPECT_EQ(info.artist.normalizedname(), "band");
  EXPECT_EQ(info.album.name(), "Album");
  EXPECT_EQ(info.album.releaseyear(), 1999u);
  ASSERT_EQ(info.tracks.size(), 1u);
  const api::Track& track = info.tracks[0];
  EXPECT_EQ(track.name(), "Песня");
  EXPECT_EQ(track.normalizedname(), "песня");
  EXPECT_EQ(track.artistname(), "Zoë");
  EXPECT_EQ(track.albumartistname(), "Band");
  EXPECT_EQ(track.albumname(), "Album");
  EXPECT_EQ(track.genrename(), "Rock");
  EXPECT_EQ(track.tracknumber(), 3u);
  EXPECT_EQ(track.tracktotal(), 12u);
  EXPECT_EQ(track.discnumber(), 1u);
  EXPECT_EQ(track.disctotal(), 2u);
  EXPECT_EQ(track.duration(), 2);  // whole seconds of 2.9
  // MakeTone's default sample rate.
  EXPECT_EQ(track.samplerate(), 44100u);
  EXPECT_GT(track.bitrate(), 0u);
  // With no COMPILATION tag, the flag is still set, to false. Unreadable files leave it unset
  // instead.
  EXPECT_TRUE(track.has_iscompilation());
  EXPECT_FALSE(track.iscompilation().v());
  // A whole file is not a partial track; only tracks cut from a cue sheet carry that field.
  EXPECT_FALSE(track.has_partial());
  EXPECT_EQ(info.artwork, "\x89PNG fake picture");
  EXPECT_FALSE(info.cue);

  // FileDuration truncates to whole seconds, as the track duration does: 2.9 gives 2.
  auto seconds = FileDuration(path);
  ASSERT_TRUE(seconds);
  EXPECT_EQ(*seconds, 2);
}

TEST(ParseTest, ArtistAndCompilationRules) {
  struct Case {
    Tags tags;
    std::string artist, track_artist, album, track_name;
    bool compilation;
  } cases[] = {
      {{{"ARTIST", "X"}, {"COMPILATION", "1"}, {"TITLE", "T"}},
       "Various Artists",
       "X",
       "Untitled Album",
       "T",
       true},
      {{{"ARTIST", "X"}, {"TITLE", "T"}, {"ALBUM", "A"}}, "X", "X", "A", "T", false},
      {{{"ARTIST", "X"}, {"ALBUMARTIST", "Y"}, {"COMPILATION", "1"}},
       "Y",
       "X",
       "Untitled Album",
       "My Song",
       true},
      {{{"ALBUM", "A"}}, "Untitled Artist", "Untitled Artist", "A", "My Song", false},
      {{{"COMPILATION", "1"}},
       "Various Artists",
       "Various Artists",
       "Untitled Album",
       "My Song",
       true},
  };
  testing::TempDir dir;
  // Every case overwrites "My Song.flac" in the same directory, so a case without TITLE falls back
  // to the stem "My Song". When COMPILATION is set, ALBUMARTIST still wins: case three gives "Y",
  // not "Various Artists".
  for (const Case& c : cases) {
    const Info info = Parse(TaggedFlac(dir, "My Song.flac", c.tags));
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_EQ(info.artist.name(), c.artist);
    EXPECT_EQ(info.album.name(), c.album);
    // The album's normalised name must be exactly what utils::Normalize makes of the expected
    // album name, placeholder names included.
    EXPECT_EQ(info.album.normalizedname(), utils::Normalize(c.album));
    const api::Track& track = info.tracks[0];
    EXPECT_EQ(track.name(), c.track_name);
    EXPECT_EQ(track.artistname(), c.track_artist);
    EXPECT_EQ(track.albumname(), c.album);
    EXPECT_EQ(track.iscompilation().v(), c.compilation);
    EXPECT_FALSE(info.artwork);
  }
}

TEST(ParseTest, UnreadableFilesAreNamedFromThePath) {
  // Files that are not there cannot be opened by the tag reader.
  struct Case {
    std::string file, artist, track;
  } cases[] = {
      {"Artist - Title.mp3", "Artist", "Title"},
      {"A - B - C.flac", "Untitled Artist", "A - B - C"},
      {"Artist -Title.ogg", "Untitled Artist", "Artist -Title"},
      {"  Spaced  -  Out  .wav", "  Spaced ", " Out  "},
      {"no extension", "Untitled Artist", "no extension"},
      {"dotted.name - x.y.mp3", "dotted.name", "x.y"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    // The stem is split at the first " - " with no trimming. "  Spaced  -  Out  " gives "  Spaced
    // " and " Out  ". A stem with a second " - ", or one with no space after the dash, stays whole
    // as the title.
    const Info info = Parse(dir / c.file);
    ASSERT_EQ(info.tracks.size(), 1u) << c.file;
    const api::Track& track = info.tracks[0];
    EXPECT_EQ(info.artist.name(), c.artist) << c.file;
    EXPECT_EQ(info.album.name(), "Untitled Album");
    EXPECT_EQ(track.name(), c.track) << c.file;
    EXPECT_EQ(track.normalizedname(), utils::Normalize(c.track));
    EXPECT_EQ(track.artistname(), c.artist);
    EXPECT_EQ(track.albumname(), "Untitled Album");
    EXPECT_EQ(track.albumartistname(), "");
    EXPECT_FALSE(track.has_iscompilation());
    // Nothing could be read from the file, so the duration is 0.
    EXPECT_EQ(track.duration(), 0);
    EXPECT_FALSE(info.artwork);
  }
  auto missing = FileDuration(dir / "none.flac");
  ASSERT_FALSE(missing);
  // A missing file gives the error text "invalid file".
  EXPECT_EQ(missing.error().message(), "invalid file");
}

TEST(ParseTest, UntaggedAudioFileGetsItsStem) {
  testing::TempDir dir;
  const auto path = dir / "Plain Tone.wav";
  // -map_metadata -1 drops the metadata ffmpeg would write, so Parse finds no tags. The 1.5 s tone
  // reads as 1 s.
  ASSERT_TRUE(testing::MakeTone(path, "-c:a pcm_s16le -map_metadata -1", 1.5));
  const Info info = Parse(path);
  ASSERT_EQ(info.tracks.size(), 1u);
  EXPECT_EQ(info.tracks[0].name(), "Plain Tone");
  EXPECT_EQ(info.artist.name(), "Untitled Artist");
  EXPECT_EQ(info.tracks[0].duration(), 1);
}

TEST(StemTest, LastElementLessExtension) {
  // Only the last extension is removed, and dots in directory names are ignored. "/a/.hidden"
  // gives an empty stem, because a leading dot counts as the start of an extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b/Song.mp3", "Song"}, {"x.tar.gz", "x.tar"}, {"/dir.d/noext", "noext"},
      {"/a/.hidden", ""},        {"plain", "plain"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(Stem(path), stem) << path;
}

}  // namespace
}  // namespace pellar::meta

namespace pellar::meta {
namespace {

// Names of files without tags that are not UTF-8 (Latin-1 names of old disks) still give
// records that can be serialised.
TEST(AudioFileTest, NamesThatAreNotUTF8BecomeValidText) {
  // ru-RU is included so that the Windows-1251 name at the end is detected as Russian.
  encoding::Init({"en-US", "ru-RU"});
  testing::TempDir dir;
  // The literal is split because a hex escape takes every hex digit that follows: "\xe9e" would be
  // read as a single escape.
  const std::string latin1 =
      "Caf\xe9 - Cr\xe8me br\xfbl\xe9"
      "e.flac";
  const auto path = dir / latin1;
  ASSERT_TRUE(testing::MakeTone(path, "-c:a flac", 1.0));
  const Info info = Parse(path);
  ASSERT_EQ(info.tracks.size(), 1u);
  // Each name must be a fixed point of NameText, meaning it is already valid text.
  for (const std::string& text : {info.artist.name(), info.album.name(), info.tracks[0].name(),
                                  info.tracks[0].artistname(), info.tracks[0].albumname()}) {
    EXPECT_EQ(NameText(text), text) << text;
  }
  EXPECT_EQ(info.tracks[0].name().substr(0, 3), "Caf");
  // Nothing detects French: the name is read as Windows-1252, every letter kept.
  EXPECT_EQ(info.tracks[0].name(), "Café - Crème brûlée");
  std::string bytes;
  // Serialising must succeed for records built from these names.
  EXPECT_TRUE(info.tracks[0].SerializeToString(&bytes));
  EXPECT_TRUE(info.artist.SerializeToString(&bytes));

  EXPECT_EQ(NameText("plain ☃"), "plain ☃");
  // A lone byte that is not UTF-8 reads as its Windows-1252 letter.
  EXPECT_EQ(NameText("\xff"), "ÿ");
  // Split again, because the 'd' of "dith" is a hex digit.
  EXPECT_EQ(NameText("latin1-\xc9"
                     "dith Piaf"),
            "latin1-Édith Piaf");
  EXPECT_EQ(NameText("\xca\xe8\xed\xee - \xc3\xf0\xf3\xef\xef\xe0 \xea\xf0\xee\xe2\xe8"),
            "Кино - Группа крови");  // Windows-1251, detected for ru
}

}  // namespace
}  // namespace pellar::meta
