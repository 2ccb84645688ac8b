#pragma once
// A parsed CUE sheet: the disc-level fields, the audio files it names and
// their tracks, with each track's place in its file in seconds.

#include <string>
#include <string_view>
#include <vector>

namespace pellar::cue {

// The three keyword sets share one numbering (0 is none).
enum class FileType { kNone = 0, kBinary = 1, kMotorola = 2, kAiff = 3, kWave = 4, kMp3 = 5 };
enum class TrackDataType {
  kNone = 0,
  kAudio = 6,
  kCdg = 7,
  kMode1_2048 = 8,
  kMode1_2352 = 9,
  kMode2_2336 = 10,
  kMode2_2352 = 11,
  kCdi2336 = 12,
  kCdi2352 = 13,
};
enum class TrackFlag { kNone = 0, kDcp = 14, k4ch = 15, kPre = 16, kScms = 17 };

// Minutes, seconds and frames; 75 frames make a second.
struct Time {
  int Min = 0;
  int Sec = 0;
  int Frames = 0;

  double Seconds() const { return Min * 60.0 + Sec + Frames / 75.0; }
  bool IsZero() const { return Min == 0 && Sec == 0 && Frames == 0; }
  bool operator==(const Time&) const = default;
};

struct Index {
  int Number = 0;
  cue::Time Time;
};

struct Track {
  int Number = 0;
  TrackDataType DataType = TrackDataType::kNone;
  std::string Title, Performer, Songwriter;
  std::vector<TrackFlag> Flags;
  std::string Isrc;
  std::vector<Index> Indexes;
  Time Pregap, Postgap;
  double StartPosition = 0;  // seconds within the file
  double EndPosition = 0;

  // Where the track starts: INDEX 01 when the track has it, otherwise its
  // first index; zero without indexes.
  Time StartTime() const;
  // EndPosition - StartPosition, never negative: an end that is not known
  // (before the start) gives 0.
  double Duration() const;
};

struct File {
  std::string Name;  // as written in the sheet, folders included
  FileType Type = FileType::kNone;
  std::vector<Track> Tracks;
  double Duration = 0;  // the audio file's length given by the caller; 0 if none
};

struct Sheet {
  std::string Catalog;
  std::string Performer, Title, Songwriter;
  std::vector<std::string> Comments;
  std::string CdTextFile;
  std::vector<File> Files;

  // The tracks of the first file whose name less its extension equals `name`
  // less its extension (exact, folders included); none when no file matches.
  int FileTrackCount(std::string_view name) const;
  std::vector<Track> FileTracks(std::string_view name) const;
  int TracksCount() const;

 private:
  const File* FindFile(std::string_view name) const;
};

// `name` without its extension: the part from the last "." that comes after
// the last slash or backslash.
std::string_view WithoutExtension(std::string_view name);

}  // namespace pellar::cue
