// The clocks of the null devices other than the manual one, and a sound server when one runs.

#include <future>

#include "engine_fixture.h"
#include "platform/bass/pulse.h"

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
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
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
