// The clocks of the null devices other than the manual one, the file a null device writes what
// it plays to, and a sound server when one runs.

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "engine_fixture.h"
#include "platform/bass/pulse.h"
#include "testing/eventually.h"

namespace pellar::bassimpl::testing {
namespace {

void SignalEnd(HSYNC, DWORD, DWORD, void* user) {
  static_cast<std::promise<void>*>(user)->set_value();
}

// Plays a short tone to its end on the initialised output and waits for the end sync.
void PlayToTheEnd(const TempDir& dir) {
  HSTREAM stream = OpenFile(MakeTone(dir, "tone.flac", 441, 0.5));
  ASSERT_NE(stream, 0u);
  std::promise<void> ended;
  BASS_ChannelSetSync(stream, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &SignalEnd, &ended);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(ended.get_future().wait_for(pellar::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
}

TEST(ClockTest, AnAcceleratedNullDevicePlaysByItself) {
  TempDir dir;
  // Like a real device, this clock does not wait for a decoder that falls behind, so it runs
  // only a few times faster than real time: a loaded machine still decodes ahead of it.
  UseClock(ClockMode::kAccelerated, 4);
  UseVirtualDevices("Speakers:speakers:default");
  ASSERT_TRUE(BASS_Init(1, kRate, 0x8100, nullptr, nullptr));
  StartCapture();
  PlayToTheEnd(dir);
  auto mix = TakeCapture();  // silence until the play, then the whole tone
  EXPECT_NEAR(ZeroCrossings(mix, 0, mix.size() / 2), 441, 2);
  EXPECT_TRUE(BASS_Free());
}

// With nothing to play for a second of its time the output mixes nothing (its mixer thread
// waits, so the process sleeps), and a play, or a start after a stop, wakes it at once.
TEST(ClockTest, AnOutputRestsWhileNothingPlaysAndPlaysAgainAtThePlay) {
  TempDir dir;
  UseClock(ClockMode::kAccelerated, 4);
  UseVirtualDevices("Speakers:speakers:default");
  ASSERT_TRUE(BASS_Init(1, kRate, 0x8100, nullptr, nullptr));
  ASSERT_TRUE(pellar::testing::Eventually(OutputResting, std::chrono::seconds(30)));
  const uint64_t rested_at = MixedPeriods();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 30 periods of its time
  EXPECT_EQ(MixedPeriods(), rested_at);

  StartCapture();
  PlayToTheEnd(dir);
  auto mix = TakeCapture();
  EXPECT_NEAR(ZeroCrossings(mix, 0, mix.size() / 2), 441, 2) << "the whole tone";
  EXPECT_TRUE(pellar::testing::Eventually(OutputResting, std::chrono::seconds(30)));

  // Stopped while a channel plays, the output rests at once; started again, it plays on.
  HSTREAM stream = OpenFile(MakeTone(dir, "long.flac", 441, 2));
  ASSERT_NE(stream, 0u);
  std::promise<void> ended;
  BASS_ChannelSetSync(stream, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &SignalEnd, &ended);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(BASS_Stop());
  EXPECT_TRUE(pellar::testing::Eventually(OutputResting, std::chrono::seconds(30)));
  EXPECT_NE(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  ASSERT_TRUE(BASS_Start());
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(BASS_Free());
}

TEST(ClockTest, ANullDeviceAppendsWhatItPlaysToTheCaptureFile) {
  TempDir dir;
  const auto file = dir.path() / "played.f32";
  ::setenv("PELLAR_BASS_CAPTURE", file.c_str(), 1);
  UseClock(ClockMode::kManual);
  UseVirtualDevices("Speakers:speakers:default");
  ASSERT_TRUE(BASS_Init(1, kRate, 0x8100, nullptr, nullptr));
  ::unsetenv("PELLAR_BASS_CAPTURE");  // the output has opened it
  StartCapture();
  Advance(kRate / 10);  // silence only
  HSTREAM stream = OpenFile(MakeTone(dir, "tone.wav", 441, 0.5));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  Advance(kRate);  // the tone and silence after it
  const std::vector<float> mix = TakeCapture();
  EXPECT_TRUE(BASS_Free());

  // The periods of the mix that are not all silent, in order.
  constexpr size_t kPeriodSamples = 2 * kRate / 100;
  std::vector<float> expected;
  for (size_t at = 0; at + kPeriodSamples <= mix.size(); at += kPeriodSamples)
    if (std::any_of(mix.begin() + at, mix.begin() + at + kPeriodSamples,
                    [](float sample) { return sample != 0; }))
      expected.insert(expected.end(), mix.begin() + at, mix.begin() + at + kPeriodSamples);
  const std::vector<char> bytes = ReadAll(file);
  std::vector<float> written(bytes.size() / sizeof(float));
  if (!written.empty()) std::memcpy(written.data(), bytes.data(), bytes.size());
  EXPECT_NEAR(written.size(), kRate, 2 * kPeriodSamples) << "half a second of stereo";
  EXPECT_TRUE(written == expected);
}

TEST(ClockTest, PlaysOnTheSoundServersDefaultOutput) {
  auto sinks = ListPulseSinks();
  if (!sinks || sinks->empty()) GTEST_SKIP() << "no sound server runs here";
  DWORD device = 0;
  BASS_DEVICEINFO info{};
  for (DWORD i = 1; BASS_GetDeviceInfo(i, &info); ++i)
    if (info.flags & BASS_DEVICE_DEFAULT) device = i;
  ASSERT_NE(device, 0u) << "the server's default sink is flagged";
  ASSERT_TRUE(BASS_Init(static_cast<int>(device), kRate, 0x8100, nullptr, nullptr))
      << BASS_ErrorGetCode();
  TempDir dir;
  PlayToTheEnd(dir);
  EXPECT_TRUE(BASS_Free());
}

}  // namespace
}  // namespace pellar::bassimpl::testing
