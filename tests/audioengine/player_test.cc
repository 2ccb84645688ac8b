// Playing, seeking, pausing, stopping, volume and the handler table of the player.

#include <cmath>

#include "audioengine/player_fixture.h"

namespace pellar::audioengine::testing {
namespace {

// Takes the largest absolute sample over both channels. Every signal sits at a level of at least
// 0.25 with a 0.1 tone, so a peak of 0 means the mix was silent all through.
float Peak(const std::vector<float>& mix) {
  float peak = 0;
  for (float v : mix) peak = std::max(peak, std::abs(v));
  return peak;
}

TEST_F(PlayerTest, NothingToPlayIsNoError) {
  // With nothing loaded, queries read 0, Stop and SetPosition succeed, and Pause and Resume fail.
  // The volume reads the 1 that the fixture passed to Create.
  EXPECT_FALSE(player_->Channel().IsValid());
  EXPECT_TRUE(player_->Stop());
  EXPECT_TRUE(player_->Stop());
  EXPECT_EQ(player_->GetPosition().value(), 0);
  EXPECT_EQ(player_->Duration().value(), 0);
  EXPECT_EQ(player_->DownloadPercent().value(), 0);
  EXPECT_TRUE(player_->SetPosition(3));
  EXPECT_EQ(player_->Status(), 0);
  EXPECT_EQ(player_->SampleRate(), 0);
  EXPECT_EQ(player_->Bitrate(), 0);
  EXPECT_EQ(player_->GetVolume().value(), 1);
  EXPECT_EQ(player_->Pause().error().message(), "the track did not playing");
  EXPECT_EQ(player_->Resume().error().message(), "the track did not start playing");
  auto list = player_->GetDeviceList();
  ASSERT_EQ(list.size(), 2u);
  // Speakers is the default virtual device, so it is the current output.
  EXPECT_TRUE(list[0].is_current);
}

TEST_F(PlayerTest, PlayFailures) {
  auto tone = Files().tone;
  ASSERT_TRUE(player_->Play(tone.string(), 0));
  auto playing = player_->Channel();

  // An empty source is rejected before the current track is touched, so that track keeps playing.
  auto empty = player_->Play("", 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "source is empty");
  EXPECT_EQ(player_->Channel(), playing);
  EXPECT_EQ(player_->Status(), 1) << "an empty source leaves the track playing";

  // A missing file is reported only after the current track has been stopped.
  auto missing = player_->Play((dir_ / "missing.flac").string(), 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not create new channel: can't open the file");
  EXPECT_EQ(player_->Status(), 0) << "the current track is stopped first";

  // The range 5 to 6 lies past the end of the 3 s tone, so the new channel is freed and nothing
  // plays.
  auto beyond = player_->Play(tone.string(), 0, {{5, 6}});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "could not create stream from range: invalid position");
  EXPECT_EQ(player_->Status(), 0);
  EXPECT_EQ(player_->Channel().Duration().error().Code(), 5) << "the channel is freed";
}

// Positions no source has are refused before any arithmetic on them, whatever the build; a
// start position past the end of the source is refused too, and a seek that far fails.
TEST_F(PlayerTest, PositionsBeyondTheSourceOrItsTypesAreRefused) {
  auto tone = Files().tone;  // 3 s
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    double start_position;
    Range range;
    std::string error;
  } cases[] = {
      {1e15, {}, "start position 1000000000000000 is not a position in the source"},
      {1e308, {}, "start position 1e+308 is not a position in the source"},
      {-1, {}, "start position -1 is not a position in the source"},
      {nan, {}, "start position nan is not a position in the source"},
      {inf, {}, "start position inf is not a position in the source"},
      {0, {1e15, 2e15}, "range start 1000000000000000 is not a position in the source"},
      {0, {-0.5, 1}, "range start -0.5 is not a position in the source"},
      {0, {0, nan}, "range end nan is not a position in the source"},
      {0, {1, -inf}, "range end -inf is not a position in the source"},
      {4, {}, "start position 4 s is past the end of the source (3.000 s)"},
      {2.5, {1, 2}, ""},  // within the source, past the range: played from there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto played = player_->Play(tone.string(), c.start_position, {c.range});
    if (c.error.empty()) {
      EXPECT_TRUE(played) << played.error().message();
    } else {
      ASSERT_FALSE(played);
      EXPECT_EQ(played.error().message(), c.error);
    }
    // SetNext takes no start position, so it fails only in the cases where the range itself is
    // refused.
    auto next = player_->SetNext(tone.string(), {c.range});
    EXPECT_EQ(next.has_value(), !c.error.starts_with("range"));
  }
  ASSERT_TRUE(player_->Play(tone.string(), 0));
  // Each far seek fails with "invalid position".
  for (double far : {1e15, 1e300, inf}) {
    auto moved = player_->SetPosition(far);
    ASSERT_FALSE(moved) << far;
    EXPECT_EQ(moved.error().message(), "invalid position") << far;
  }
}

TEST_F(PlayerTest, PositionsAfterPlayAndSeek) {
  auto tone = Files().tone;
  struct Case {
    const char* name;
    double start_position;
    Range range;
    double at_play;  // the position before anything is mixed
  } cases[] = {
      {"WholeSource", 0, {}, 0},
      {"RangeStart", 0, {1, 2.5}, 1},
      {"StartPosition", 1.5, {}, 1.5},
      {"StartPositionInARange", 1.75, {1, 2.5}, 1.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before anything is mixed, the position is the range start when the start position is 0, and
    // otherwise the start position. A seek to 0.5 is allowed even below a range start of 1.
    ASSERT_TRUE(player_->Play(tone.string(), c.start_position, {c.range}));
    // The duration stays 3 s whatever the range, since it is the duration of the source.
    EXPECT_NEAR(player_->Duration().value(), 3, 1e-9);
    EXPECT_EQ(player_->SampleRate(), kRate);
    EXPECT_GT(player_->Bitrate(), 0);
    EXPECT_FLOAT_EQ(player_->DownloadPercent().value(), 100);
    EXPECT_DOUBLE_EQ(player_->GetPosition().value(), c.at_play);
    Mix(kRate / 4);
    // The tolerance is one frame at 44100 Hz.
    EXPECT_NEAR(player_->GetPosition().value(), c.at_play + 0.25, 1.0 / kRate);
    ASSERT_TRUE(player_->SetPosition(0.5));
    EXPECT_DOUBLE_EQ(player_->GetPosition().value(), 0.5);
    Mix(kRate / 10);
    EXPECT_NEAR(player_->GetPosition().value(), 0.6, 1.0 / kRate);
  }
  auto beyond = player_->SetPosition(10);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "invalid position");
}

TEST_F(PlayerTest, ASeekPlaysFromThatSample) {
  auto tone = Files().tone;
  // Reference plays the tone alone from 1.0 and stops. The seek must then give the same samples
  // exactly.
  auto from_one = Reference(tone, kRate / 2, 1.0);
  ASSERT_TRUE(player_->Play(tone.string(), 0));
  Mix(kRate / 4);
  ASSERT_TRUE(player_->SetPosition(1.0));
  EXPECT_EQ(Mix(kRate / 2), from_one);
}

TEST_F(PlayerTest, PauseAndResume) {
  auto tone = Files().tone;
  ASSERT_TRUE(player_->Play(tone.string(), 0));
  Mix(kRate / 2);
  ASSERT_TRUE(player_->Pause());
  EXPECT_EQ(player_->Status(), 3);
  EXPECT_EQ(player_->Pause().error().message(), "the track did not playing");
  double paused_at = player_->GetPosition().value();
  EXPECT_NEAR(paused_at, 0.5, 1.0 / kRate);
  // While paused, the mix is silent and the position does not move.
  auto silence = Mix(kRate / 4);
  EXPECT_EQ(Peak(silence), 0);
  EXPECT_EQ(player_->GetPosition().value(), paused_at);

  ASSERT_TRUE(player_->Resume());
  EXPECT_EQ(player_->Status(), 1);
  EXPECT_EQ(player_->Resume().error().message(), "the track did not start playing");
  auto resumed = Mix(kRate / 4);
  // A gap of 0 means no silent frame lies between the first and last sound after resuming.
  EXPECT_EQ(Gap(resumed), 0);
  EXPECT_GT(Peak(resumed), 0.2);
  EXPECT_NEAR(player_->GetPosition().value(), 0.75, 1.0 / kRate);

  ASSERT_TRUE(player_->Stop());
  EXPECT_EQ(player_->Status(), 0);
  EXPECT_TRUE(player_->Stop()) << "stopping twice is no error";
  EXPECT_EQ(player_->Resume().error().message(), "the track did not start playing");
  // After the stop, one mixing period of 441 frames is silent.
  EXPECT_EQ(Peak(Mix(kPeriod)), 0);
}

TEST_F(PlayerTest, VolumeIsAGainOnEveryChannel) {
  auto tone = Files().tone;
  // The mix at volume 1, halved sample by sample. Exact equality shows the volume is a plain gain
  // on each sample.
  auto whole = Reference(tone, kRate / 4);
  auto half = whole;
  for (float& v : half) v *= 0.5f;

  ASSERT_TRUE(player_->SetVolume(0.5));
  ASSERT_TRUE(player_->Play(tone.string(), 0));
  EXPECT_FLOAT_EQ(player_->GetVolume().value(), 0.5);
  EXPECT_EQ(Mix(kRate / 4), half) << "a later channel gets the volume";

  // The first Mute makes the volume read 0, and the second restores 0.5.
  ASSERT_TRUE(player_->Mute());
  EXPECT_EQ(player_->GetVolume().value(), 0);
  EXPECT_EQ(Peak(Mix(kPeriod)), 0);
  ASSERT_TRUE(player_->Mute());
  EXPECT_FLOAT_EQ(player_->GetVolume().value(), 0.5) << "the second Mute gives the volume back";

  ASSERT_TRUE(player_->Stop());  // the channel is freed
  // With the channel freed, Mute fails but SetVolume succeeds. Its 0.25 is applied to the next
  // channel played.
  EXPECT_EQ(player_->Mute().error().message(), "invalid handle");
  ASSERT_TRUE(player_->SetVolume(0.25)) << "a freed channel is no error";
  ASSERT_TRUE(player_->Play(tone.string(), 0));
  EXPECT_FLOAT_EQ(player_->GetVolume().value(), 0.25);
}

TEST_F(PlayerTest, HandlersOnePerCodeButDeviceEventsReplace) {
  auto handler = [](uint32_t) {};
  // A second handler for EventTrackStart is refused, while the three device event codes accept a
  // second handler each.
  EXPECT_TRUE(player_->SetEventHandler({EventTrackStart, false, handler}));
  auto again = player_->SetEventHandler({EventTrackStart, false, handler});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "handler already set");
  for (uint32_t code : {EventDeviceListChanged, EventJackIsConnected, EventAudioServiceRestarted}) {
    EXPECT_TRUE(player_->SetEventHandler({code, false, handler}));
    EXPECT_TRUE(player_->SetEventHandler({code, false, handler}));
  }
}

TEST_F(PlayerTest, TheProcessHasOnePlayer) {
  // The second call returns the same player, which keeps the first call's volume of 0.5 rather
  // than 0.25.
  auto first = NewPlayer({.volume = 0.5f}, nullptr);
  auto second = NewPlayer({.volume = 0.25f}, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_FLOAT_EQ((*second)->GetVolume().value(), 0.5);
}

}  // namespace
}  // namespace pellar::audioengine::testing
