#pragma once
// What the engine's tests share: tones made by the ffmpeg tool in a temporary folder, and an
// output on a virtual device driven by the manual clock with its mix captured.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bass.h"
#include "media_fixtures/made_once.h"
#include "platform/bass/testing.h"
#include "testing/temp_dir.h"

namespace pellar::bassimpl::testing {

using pellar::testing::TempDir;

inline constexpr int kRate = 44100;
inline constexpr QWORD kFloatStereoFrame = 8;  // bytes of one stereo float frame

// A sine tone of `seconds` at `frequency`, in the format the extension names (wav, flac, mp3).
inline std::filesystem::path MakeTone(const TempDir& dir, const std::string& name, int frequency,
                                      double seconds, int rate = kRate, int channels = 2) {
  auto path = dir.path() / name;
  const std::string args = "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
                           ":sample_rate=" + std::to_string(rate) +
                           ":duration=" + std::to_string(seconds) + " -ac " +
                           std::to_string(channels);
  EXPECT_TRUE(pellar::testing::MakeWithFfmpeg(path, args)) << args;
  return path;
}

inline std::vector<char> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sign changes of the left channel: twice the tone's frequency per second of sound.
inline int ZeroCrossings(const std::vector<float>& mix, size_t from, size_t frames) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + frames && i * 2 < mix.size(); ++i)
    if ((mix[(i - 1) * 2] < 0) != (mix[i * 2] < 0)) ++crossings;
  return crossings;
}

inline HSTREAM OpenFile(const std::filesystem::path& path) {
  return BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0x40040100);  // free when done, float
}

// An output initialised on virtual device 1 on the manual clock, capturing its mix.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseClock(ClockMode::kManual);
    UseVirtualDevices("Speakers:speakers:default;Phones:headphones");
    ASSERT_TRUE(BASS_Init(1, kRate, 0x8100, nullptr, nullptr)) << BASS_ErrorGetCode();
    StartCapture();
  }
  void TearDown() override { BASS_Free(); }

  TempDir dir_;
};

}  // namespace pellar::bassimpl::testing
