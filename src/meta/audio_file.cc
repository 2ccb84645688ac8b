// Info of one audio file: its tags, or its name when the tags cannot be read.
#include <chrono>

#include "meta/info.h"
#include "ptypes/cbool/cbool.h"
#include "tagreader/tag_reader.h"

namespace pellar::meta {
namespace {

// Splits a stem such as "Artist - Title" into artist and title; FromName uses it.
constexpr std::string_view kNameSeparator = " - ";

// duration_cast truncates toward zero, so a length of 3.9e9 ns gives 3, returned as 3.0.
double WholeSeconds(std::chrono::nanoseconds length) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(length).count());
}

// Fills what the tags left empty, from the file name and the other records.
void ApplyFallBacks(Info& info, std::string_view path, bool compilation, bool has_album_artist) {
  // A compilation with no album artist tag gets kVariousArtists even when a track artist was read,
  // because FromTags filled the artist from the track artist; otherwise only an empty artist name
  // is replaced.
  if (compilation && !has_album_artist) {
    SetName(info.artist, kVariousArtists);
  } else if (info.artist.name().empty()) {
    SetName(info.artist, kUntitledArtist);
  }
  if (info.album.name().empty()) SetName(info.album, kUntitledAlbum);
  // Runs after the artist and album fallbacks, so an empty track artist takes e.g. "Untitled
  // Artist" rather than staying empty.
  for (api::Track& track : info.tracks) {
    // An untitled track takes the file's stem: "/m/a/Song.mp3" gives "Song".
    if (track.name().empty()) SetName(track, Stem(path));
    if (track.artistname().empty()) track.set_artistname(info.artist.name());
    if (track.albumname().empty()) track.set_albumname(info.album.name());
  }
}

Info FromTags(const tagreader::File& file) {
  Info info;
  const std::string album_artist = file.AlbumArtist();
  // The album artist tag, when present, names the artist record; the track keeps its own artist
  // below.
  SetName(info.artist, album_artist.empty() ? file.Artist() : album_artist);
  SetName(info.album, file.Album());
  info.album.set_releaseyear(static_cast<uint32_t>(file.Year()));

  // Exactly one track per audio file.
  api::Track& track = info.tracks.emplace_back();
  SetName(track, file.Title());
  track.set_artistname(file.Artist());
  track.set_albumartistname(album_artist);
  track.set_albumname(file.Album());
  track.set_discnumber(static_cast<uint32_t>(file.DiscNumber()));
  track.set_disctotal(static_cast<uint32_t>(file.TotalDisks()));
  track.set_tracknumber(static_cast<uint32_t>(file.Track()));
  track.set_tracktotal(static_cast<uint32_t>(file.TotalTracks()));
  track.set_duration(WholeSeconds(file.Length()));
  track.set_genrename(file.Genre());
  track.set_bitrate(static_cast<uint32_t>(file.Bitrate()));
  track.set_samplerate(static_cast<uint32_t>(file.Samplerate()));
  *track.mutable_iscompilation() = cbool::Of(file.IsCompilation());

  // An empty picture leaves artwork unset.
  if (std::string artwork = file.Artwork(); !artwork.empty()) info.artwork = std::move(artwork);
  return info;
}

// "Artist - Title" names the artist and the track; any other stem is the title.
Info FromName(std::string_view path) {
  Info info;
  const std::string stem = Stem(path);
  api::Track& track = info.tracks.emplace_back();
  // two_pieces needs exactly one separator: "A - B" gives artist "A" and title "B", while "A - B -
  // C" has a second one, so the whole stem becomes the title.
  const size_t first = stem.find(kNameSeparator);
  const bool two_pieces =
      first != std::string::npos &&
      stem.find(kNameSeparator, first + kNameSeparator.size()) == std::string::npos;
  if (two_pieces) {
    // The views point into the local stem; SetName copies them into the records before stem goes
    // away.
    SetName(info.artist, std::string_view(stem).substr(0, first));
    SetName(track, std::string_view(stem).substr(first + kNameSeparator.size()));
  } else {
    SetName(track, stem);
  }
  return info;
}

}  // namespace

Info Parse(const std::filesystem::path& path) {
  const std::string name = NameText(path.string());
  auto file = tagreader::File::Read(path);
  // Unreadable tags fall back to the name; with no compilation flag and no album artist, an empty
  // artist becomes kUntitledArtist.
  if (!file) {
    Info info = FromName(name);
    ApplyFallBacks(info, name, false, false);
    return info;
  }
  Info info = FromTags(*file);
  // The fallbacks need the file still open, so Close comes after them.
  ApplyFallBacks(info, name, file->IsCompilation(), !file->AlbumArtist().empty());
  file->Close();
  return info;
}

Result<double> FileDuration(const std::filesystem::path& path) {
  auto file = tagreader::File::Read(path);
  // The tag reader's error is passed on unchanged.
  if (!file) return Fail(file.error());
  const double seconds = WholeSeconds(file->Length());
  file->Close();
  return seconds;
}

}  // namespace pellar::meta
