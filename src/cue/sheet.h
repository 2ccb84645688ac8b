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
  int min = 0;
  int sec = 0;
  int frames = 0;

  double Seconds() const { return min * 60.0 + sec + frames / 75.0; }
  bool IsZero() const { return min == 0 && sec == 0 && frames == 0; }
  bool operator==(const Time&) const = default;
};

struct Index {
  int number = 0;
  cue::Time time;
};

struct Track {
  int number = 0;
  TrackDataType data_type = TrackDataType::kNone;
  std::string title, performer, songwriter;
  std::vector<TrackFlag> flags;
  std::string isrc;
  std::vector<Index> indexes;
  Time pregap, postgap;
  double start_position = 0;  // seconds within the file
  double end_position = 0;

  // Where the track starts: INDEX 01 when the track has it, otherwise its
  // first index; zero without indexes.
  Time StartTime() const;
  // end_position - start_position, never negative: an end that is not known
  // (before the start) gives 0.
  double Duration() const;
};

struct File {
  std::string name;  // as written in the sheet, folders included
  FileType type = FileType::kNone;
  std::vector<Track> tracks;
  double duration = 0;  // the audio file's length given by the caller; 0 if none
};

struct Sheet {
  std::string catalog;
  std::string performer, title, songwriter;
  std::vector<std::string> comments;
  std::string cd_text_file;
  std::vector<File> files;

  // The tracks of the first file whose name less its extension equals `name`
  // less its extension, both as paths in normal form (NormalName): exact, folders
  // included; none when no file matches.
  int FileTrackCount(std::string_view name) const;
  std::vector<Track> FileTracks(std::string_view name) const;
  int TracksCount() const;

 private:
  const File* FindFile(std::string_view name) const;
};

// A FILE name as a sheet writes it, the folder separator of the Windows that wrote it ("\\") read
// as "/": the name of File.
std::string FileNameOf(std::string_view written);

// A FILE name as a path in normal form, the form every look-up of a file compares:
// "CD1//a.wav" (a sheet's "CD1\\a.wav"), "./CD1/a.wav" and "CD1/../CD1/a.wav" are all
// "CD1/a.wav".
std::string NormalName(std::string_view name);

// `name` without its extension: the part from the last "." that comes after
// the last slash or backslash.
std::string_view WithoutExtension(std::string_view name);

}  // namespace pellar::cue
