#pragma once
// The generated music of the scenario, and the comparison of what the null device played
// with what the files decode to.
//
// Every track is a level plus a small 440 Hz tone on the left, so that the track can be told
// by its level, and a rising ramp on the right, so that a frame tells where in the file it
// is; no sample is ever 0, so every frame the device keeps was played.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pellar::testing {

inline constexpr int kMusicRate = 44100;
inline constexpr double kTrackSeconds = 2;

struct MusicTrack {
  std::string title;
  int number = 0;
  double level = 0;  // of the left channel
  std::filesystem::path path;
};

// Writes the tagged FLAC files of one album into `folder` (made): "01.flac", "02.flac" ...
std::vector<MusicTrack> WriteAlbum(const std::filesystem::path& folder, const std::string& album,
                                   const std::string& artist, const std::vector<double>& levels);

// Interleaved stereo float frames at kMusicRate, as ffmpeg decodes `file`.
std::vector<float> Decode(const std::filesystem::path& file);

// A stretch of played frames that are consecutive frames of one decoded file.
struct PlayedRun {
  int64_t at = 0;      // its first frame among the played ones
  int64_t from = 0;    // the decoded frame it starts with
  int64_t frames = 0;  // its length
};

// The runs of `decoded` found in `played` from frame `start` on, in order, until a frame
// that is not of the file; frames must match to the last bit of the 16-bit samples.
std::vector<PlayedRun> FindRuns(const std::vector<float>& played, const std::vector<float>& decoded,
                                int64_t start = 0);

}  // namespace pellar::testing
