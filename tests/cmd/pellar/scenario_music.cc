/*
 * Builds tagged FLAC test albums with ffmpeg, decodes files back to interleaved stereo floats, and
 * finds where played audio matches a decoded file. WriteAlbum builds each track from an lavfi
 * expression: the left channel is the track's level plus a 0.05 sine, and the right channel is a
 * ramp. Decode reads ffmpeg's raw float output into a vector. FindRuns walks the played frames,
 * calling Locate to find the decoded frame where a stretch starts and then extending the stretch
 * with SameFrame. Every vector holds pairs, with frame k at indices 2k and 2k+1.
 */
#include "cmd/pellar/scenario_music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_fixtures/media_fixtures.h"

namespace pellar::testing {
namespace {

// The right channel: 0.1 at the start, rising by kRampPerSecond.
constexpr double kRampStart = 0.1;
constexpr double kRampPerSecond = 0.2;
// Less than one step of a 16-bit sample.
constexpr float kTolerance = 1.0f / 65536;

// Indices are frames, not floats, so callers must keep 2*i+1 and 2*j+1 inside their vectors.
bool SameFrame(const std::vector<float>& a, int64_t i, const std::vector<float>& b, int64_t j) {
  return std::fabs(a[2 * i] - b[2 * j]) < kTolerance &&
         std::fabs(a[2 * i + 1] - b[2 * j + 1]) < kTolerance;
}

// The decoded frame that played frame `i` is, or -1: the ramp tells roughly where, the tone
// where exactly.
int64_t Locate(const std::vector<float>& played, int64_t i, const std::vector<float>& decoded) {
  const int64_t frames = static_cast<int64_t>(decoded.size() / 2);
  // Inverts the ramp: a right sample of 0.5 gives (0.5 - 0.1) / 0.2 = 2 s, so the guess is frame
  // 88200 at 44100 Hz.
  const double seconds = (played[2 * i + 1] - kRampStart) / kRampPerSecond;
  const auto guess = static_cast<int64_t>(std::llround(seconds * kMusicRate));
  // The guess may lie up to 64 frames past the end, because the search window below still reaches
  // back into the file; anything further out, or negative, cannot be from this file.
  if (frames == 0 || guess < 0 || guess >= frames + 64) return -1;
  // Another track's level is further off than the tone's swing: no need to search.
  if (std::fabs(played[2 * i] - decoded[2 * std::clamp<int64_t>(guess, 0, frames - 1)]) > 0.11)
    return -1;
  // When a next played frame exists, a candidate must match it too, which rejects a single frame
  // that agrees only by chance.
  const bool has_next = static_cast<size_t>(2 * i + 3) < played.size();
  // Searches 64 frames either way, clipped to the file, because at 0.2 per second one 16-bit step
  // of the ramp spans about seven frames, so the ramp alone only narrows the place down.
  for (int64_t j = std::max<int64_t>(0, guess - 64); j < std::min(frames, guess + 64); ++j)
    if (SameFrame(played, i, decoded, j) &&
        (!has_next || j + 1 >= frames || SameFrame(played, i + 1, decoded, j + 1)))
      return j;
  // No frame in the window matched, or a frame matched but the frame after it did not.
  return -1;
}

}  // namespace

// Tracks are numbered from 1 and titled with the album name, a space and the number. A failed
// ffmpeg run is recorded as a test failure, but the track is still returned.
std::vector<MusicTrack> WriteAlbum(const std::filesystem::path& folder, const std::string& album,
                                   const std::string& artist, const std::vector<double>& levels) {
  std::filesystem::create_directories(folder);
  std::vector<MusicTrack> tracks;
  for (size_t n = 1; n <= levels.size(); ++n) {
    char name[16];
    // The 16-byte buffer holds the zero-padded number and ".flac".
    std::snprintf(name, sizeof name, "%02zu.flac", n);
    MusicTrack track{album + " " + std::to_string(n), static_cast<int>(n), levels[n - 1],
                     folder / name};
    // The "|" separates the two channel expressions. With level 0.2 the left channel swings
    // between 0.15 and 0.25, which is why Locate allows a difference of up to 0.11.
    const std::string signal =
        "aevalsrc=" + std::to_string(track.level) + "+0.05*sin(2*PI*440*t)|" +
        std::to_string(kRampStart) + "+" + std::to_string(kRampPerSecond) +
        "*t:s=" + std::to_string(kMusicRate) + ":d=" + std::to_string(kTrackSeconds);
    const std::string args =
        "-f lavfi -i " + Quote(signal) + " -metadata title=" + Quote(track.title) +
        " -metadata artist=" + Quote(artist) + " -metadata album=" + Quote(album) +
        " -metadata track=" + std::to_string(n) + " -c:a flac";
    EXPECT_TRUE(MakeWithFfmpeg(track.path, args));
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// ffmpeg resamples to two channels at kMusicRate and writes raw f32le to stdout. A trailing
// partial float is dropped by the division, and empty output gives an empty vector.
std::vector<float> Decode(const std::filesystem::path& file) {
  const std::string bytes = Output("ffmpeg -nostdin -v error -i " + Quote(file) +
                                   " -f f32le -ac 2 -ar " + std::to_string(kMusicRate) + " -");
  std::vector<float> frames(bytes.size() / sizeof(float));
  if (!frames.empty()) std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
  return frames;
}

// Played frames before the file begins are skipped one at a time. After the first run, the first
// frame that cannot be located ends the search.
std::vector<PlayedRun> FindRuns(const std::vector<float>& played, const std::vector<float>& decoded,
                                int64_t start) {
  const int64_t played_frames = static_cast<int64_t>(played.size() / 2);
  const int64_t decoded_frames = static_cast<int64_t>(decoded.size() / 2);
  std::vector<PlayedRun> runs;
  for (int64_t i = start; i < played_frames;) {
    const int64_t from = Locate(played, i, decoded);
    if (from < 0) {
      if (!runs.empty()) break;  // the file's frames have ended
      ++i;                       // not yet begun
      continue;
    }
    // Locate only returns a frame that already matched, so each run grows to at least one frame
    // and the loop always advances.
    PlayedRun run{i, from, 0};
    // The run stops at the end of either buffer or at the first mismatch. The mismatching frame
    // stays at i, so the next pass locates it afresh and a jump inside the file starts a new run.
    while (i < played_frames && run.from + run.frames < decoded_frames &&
           SameFrame(played, i, decoded, run.from + run.frames)) {
      ++run.frames;
      ++i;
    }
    runs.push_back(run);
  }
  return runs;
}

}  // namespace pellar::testing
