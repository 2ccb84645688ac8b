// The switch to the prepared track, the events around it, late ends, device changes and
// stalls.

#include "audioengine/player_fixture.h"
#include "cue/parser.h"

namespace pellar::audioengine::testing {
namespace {

// The two tracks of one file, as a sheet gives them.
std::vector<cue::Track> TwoTracks(double length) {
  auto sheet = cue::Parse(
      "FILE \"album.flac\" WAVE\n"
      "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 01 00:01:37\n",
      {length});
  EXPECT_TRUE(sheet) << sheet.error().message();
  return sheet ? sheet->FileTracks("album.flac") : std::vector<cue::Track>{};
}

Range RangeOf(const cue::Track& track) { return {track.start_position, track.end_position}; }

class SwitchTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    events_.Register(
        *player_, {EventTrackEnd, EventStall, EventTrackStart, EventPositionSet, EventDeviceFail});
  }
  // Mixes period by period until the current channel `from` has ended and the engine's sync
  // thread has delivered the end; when `switches`, until the prepared channel plays in its
  // place (the switch follows the handlers on that thread). The mix up to there.
  std::vector<float> MixUntilEnded(bass::Channel from, int max_periods, bool switches) {
    std::vector<float> mix;
    for (int i = 0; i < max_periods && from.Status() != 0; ++i) {
      auto part = Mix(kPeriod);
      mix.insert(mix.end(), part.begin(), part.end());
    }
    events_.WaitFor(EventTrackEnd, from.ID());
    if (switches) {
      EXPECT_TRUE(Eventually([&] { return player_->Channel() != from && player_->Status() == 1; },
                             std::chrono::seconds(10), kEngineLook))
          << "the prepared channel plays";
    }
    return mix;
  }

  EventRecorder events_;
};

TEST_F(SwitchTest, TwoRangesOfOneFileJoinWithoutAGap) {
  auto album = Files().tone;
  auto tracks = TwoTracks(0);
  ASSERT_EQ(tracks.size(), 2u);
  ASSERT_TRUE(player_->Play(album.string(), 0));
  const double length = player_->Duration().value();
  const int64_t frames = static_cast<int64_t>(length * kRate + 0.5);
  tracks = TwoTracks(length);  // the last track ends where the file does
  auto whole = Reference(album, frames + kRate / 10);
  ASSERT_TRUE(events_.WaitFor(EventTrackEnd, player_->Channel().ID()));
  events_.Clear();

  ASSERT_TRUE(player_->Play(album.string(), 0, {RangeOf(tracks[0])}));
  auto first = player_->Channel();
  ASSERT_TRUE(player_->SetNext(album.string(), {RangeOf(tracks[1])}));
  auto mix = Mix(frames + kRate / 10);
  EXPECT_EQ(Gap(mix), 0);
  EXPECT_EQ(mix, whole) << "the switch at the range end is sample exact";
  EXPECT_NE(player_->Channel(), first);
  EXPECT_EQ(player_->Status(), 0) << "the second track ended at the end of the file";
  auto got = events_.Wait(5);
  std::vector<uint32_t> codes;
  for (const auto& e : got)
    if (e.code != EventPositionSet) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{EventTrackStart, EventTrackEnd, EventTrackStart,
                                          EventTrackEnd}));
}

TEST_F(SwitchTest, AFileEndSwitchIsSampleExact) {
  // Lengths that end inside a mixing period: the next file joins at the frame after the last.
  auto a = Files().odd;
  auto b = Files().low;
  auto a_alone = Reference(a, kRate * 3 / 2);
  auto b_alone = Reference(b, kRate / 2);

  ASSERT_TRUE(player_->Play(a.string(), 0));
  auto first = player_->Channel();
  const int64_t a_frames = static_cast<int64_t>(player_->Duration().value() * kRate + 0.5);
  ASSERT_TRUE(player_->SetNext(b.string()));
  auto mix = Mix(a_frames + kRate / 2);
  EXPECT_NE(player_->Channel(), first) << "switched";
  EXPECT_EQ(Gap(mix), 0);
  EXPECT_TRUE(std::equal(mix.begin(), mix.begin() + a_frames * 2, a_alone.begin()));
  EXPECT_TRUE(std::equal(mix.begin() + a_frames * 2, mix.end(), b_alone.begin()))
      << "the next file from its first frame on";
  EXPECT_TRUE(events_.WaitFor(EventTrackEnd, first.ID()));
}

TEST_F(SwitchTest, EventsComeInOrderWithTheEndBeforeTheSwitch) {
  auto a = Files().tone;
  auto b = Files().tone;
  ASSERT_TRUE(player_->Play(a.string(), 0, {{0.5, 1}}));
  const uint32_t first = player_->Channel().ID();
  ASSERT_EQ(events_.Codes(1), std::vector<uint32_t>{EventPositionSet}) << "the move to 0.5 s";
  ASSERT_TRUE(player_->SetNext(b.string(), {{1, 1.5}}));
  Mix(kRate / 2 + kPeriod);
  const uint32_t second = player_->Channel().ID();
  ASSERT_NE(second, first);
  using E = EventRecorder::Event;
  // The prepared channel's move to its start is not current yet: no handler hears it.
  EXPECT_EQ(events_.Wait(4), (std::vector<E>{{EventPositionSet, 0, first},
                                             {EventTrackStart, 0, first},
                                             {EventTrackEnd, 0, first},
                                             {EventTrackStart, 0, second}}));
  Mix(kPeriod);
  engine::FailDevice(1);
  Mix(kPeriod);
  EXPECT_EQ(events_.Wait(5).back(), (E{EventDeviceFail, 0, second}));
  EXPECT_EQ(player_->Status(), 3) << "a failed device pauses the track";
  EXPECT_TRUE(Eventually([&] { return logger_->Has("the output device is disconnected"); },
                         kEngineWait, kEngineLook));
}

TEST_F(SwitchTest, ALateEndOfAReplacedOrStoppedTrackStartsNothing) {
  auto a = Files().tone;
  auto b = Files().low;
  auto c = Files().loud;
  auto c_alone = Reference(c, kRate / 4);

  ASSERT_TRUE(player_->Play(a.string(), 0));
  const uint32_t replaced = player_->Channel().ID();
  ASSERT_TRUE(player_->SetNext(b.string()));
  ASSERT_TRUE(player_->Play(c.string(), 0));
  auto playing = player_->Channel();
  player_->FireEvent(EventTrackEnd, replaced, 0);  // the end of A, delivered late
  EXPECT_EQ(player_->Channel(), playing);
  EXPECT_EQ(Mix(kRate / 4), c_alone) << "only C sounds";
  // B is still prepared: it follows C.
  MixUntilEnded(playing, kRate / kPeriod, true);
  EXPECT_NE(player_->Channel(), playing);
  EXPECT_EQ(player_->Status(), 1);

  // Stopped by a command, a track whose end is under way starts nothing either.
  auto now = player_->Channel();
  ASSERT_TRUE(player_->SetNext(c.string()));
  ASSERT_TRUE(player_->Stop());
  player_->FireEvent(EventTrackEnd, now.ID(), 0);
  EXPECT_EQ(player_->Channel(), now);
  EXPECT_EQ(player_->Status(), 0);
}

TEST_F(SwitchTest, AFailedSetNextLeavesNothingPreparedAndAReplacedOneIsFreed) {
  auto a = Files().odd;
  auto b = Files().wav;
  ASSERT_TRUE(player_->Play(a.string(), 0));
  auto first = player_->Channel();

  ASSERT_TRUE(player_->SetNext(Streamed(b)));
  ASSERT_TRUE(player_->SetNext(Streamed(b)));
  EXPECT_TRUE(Eventually([&] { return streams_->Made(0)->closes == 1; }, kEngineWait, kEngineLook))
      << "the replaced prepared channel is freed";
  EXPECT_EQ(streams_->Made(1)->closes, 0);

  auto missing = player_->SetNext((dir_ / "missing.wav").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "can't open the file") << "unwrapped";
  EXPECT_TRUE(Eventually([&] { return streams_->Made(1)->closes == 1; }, kEngineWait, kEngineLook))
      << "the earlier prepared channel is dropped";

  auto beyond = player_->SetNext(Streamed(b), {{5, 6}});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "invalid position");
  EXPECT_TRUE(Eventually([&] { return streams_->Made(2)->closes == 1; }, kEngineWait, kEngineLook))
      << "no half-prepared channel stays open";

  MixUntilEnded(first, kRate / kPeriod + 10, false);
  EXPECT_EQ(player_->Channel(), first) << "nothing was prepared";
  EXPECT_EQ(player_->Status(), 0);
}

TEST_F(SwitchTest, VolumeSetAfterSetNextReachesTheNextTrack) {
  auto a = Files().tone;
  auto b = Files().tone;
  auto b_alone = Reference(b, kRate / 4, 0.5);
  for (float& v : b_alone) v *= 0.5f;
  ASSERT_TRUE(player_->Play(a.string(), 0, {{0, 0.1}}));
  ASSERT_TRUE(player_->SetNext(b.string(), {{0.5, 0}}));
  ASSERT_TRUE(player_->SetVolume(0.5));
  Mix(kRate / 10);
  auto after = Mix(kRate / 4);
  EXPECT_EQ(after, b_alone);
  EXPECT_FLOAT_EQ(player_->GetVolume().value(), 0.5);
}

TEST_F(SwitchTest, ADeviceSwitchMidTrackGoesOnWhereItWas) {
  auto tone = Files().tone;
  auto next = Files().low;
  auto from_one = Reference(tone, kRate / 2, 1.0);

  ASSERT_TRUE(player_->Play(tone.string(), 0, {{0, 2}}));
  ASSERT_TRUE(player_->SetNext(next.string()));
  Mix(kRate);
  ASSERT_TRUE(player_->SetOutputDevice(2));
  EXPECT_EQ(player_->DeviceManager().CurrentOutputDevice().value().bass_device_index, 2);
  EXPECT_EQ(player_->Status(), 1);
  EXPECT_DOUBLE_EQ(player_->GetPosition().value(), 1.0);
  engine::StartCapture();  // on the new output
  EXPECT_EQ(Mix(kRate / 2), from_one);

  // The prepared track was made again on the new output and follows at the range end.
  auto playing = player_->Channel();
  Mix(kRate / 2 + kPeriod);
  EXPECT_NE(player_->Channel(), playing);
  EXPECT_EQ(player_->Status(), 1);

  // The current device: stopped and played again from the same place on the same output.
  double at = player_->GetPosition().value();
  ASSERT_TRUE(player_->SetOutputDevice(2));
  EXPECT_EQ(player_->Status(), 1);
  EXPECT_DOUBLE_EQ(player_->GetPosition().value(), at);

  // Paused, then another device: the track goes with the old output.
  ASSERT_TRUE(player_->Pause());
  ASSERT_TRUE(player_->SetOutputDevice(1));
  EXPECT_EQ(player_->Status(), 0);
  EXPECT_EQ(player_->Resume().error().message(), "the track did not start playing");

  auto none = player_->SetOutputDevice(9);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no output device with index 9");
}

TEST_F(SwitchTest, TheSwitchNeverWaitsForASlowOpening) {
  auto tone = Files().tone;
  ASSERT_TRUE(player_->Play(tone.string(), 0, {{0, 0.5}}));
  auto first = player_->Channel();
  ASSERT_TRUE(player_->SetNext(tone.string(), {{1, 1.5}}));

  streams_->hold_from = 0;  // the next source's data does not come until released
  std::thread slow([&] { EXPECT_TRUE(player_->SetNext(Streamed(Files().wav))); });
  ASSERT_TRUE(Eventually([&] { return streams_->Made(0) != nullptr; }, kEngineWait, kEngineLook));
  Mix(kRate / 2 + kPeriod);  // meanwhile the track reaches its end
  auto second = player_->Channel();
  EXPECT_NE(second, first) << "the earlier prepared track followed";
  EXPECT_EQ(player_->Status(), 1);
  EXPECT_NEAR(player_->GetPosition().value(), 1 + static_cast<double>(kPeriod) / kRate,
              1.0 / kRate);

  streams_->Made(0)->hold_from = SIZE_MAX;
  slow.join();
  MixUntilEnded(second, kRate / kPeriod, true);
  EXPECT_NE(player_->Channel(), second) << "the slowly opened track is prepared now";
  EXPECT_EQ(player_->Status(), 1);
}

TEST_F(SwitchTest, AStalledCustomStreamReportsTheStallAndTheResume) {
  auto tone = Files().wav;
  streams_->hold_from = 44 + kRate * 3 / 2 * 4;  // 1.5 s of 16-bit stereo arrive
  auto played = player_->Play(Streamed(tone), 0);
  ASSERT_TRUE(played) << played.error().message();
  auto stream = streams_->Made(0);
  ASSERT_TRUE(stream);
  Mix(2 * kRate);
  EXPECT_EQ(player_->Status(), 2);
  EXPECT_EQ(player_->Pause().error().message(), "the track did not playing");
  stream->hold_from = SIZE_MAX;
  // The decoder refills the buffer on its own thread: mix a period at a time, giving it time,
  // until the channel plays again.
  EXPECT_TRUE(Eventually(
      [&] {
        Mix(kPeriod);
        return player_->Status() == 1;
      },
      std::chrono::seconds(10), kEngineLook));
  std::vector<uint32_t> stalls;
  for (const auto& e : events_.Wait(4))
    if (e.code == EventStall) stalls.push_back(e.data);
  EXPECT_EQ(stalls, (std::vector<uint32_t>{0, 1}));
}

TEST_F(SwitchTest, CommandsAndSwitchesFromManyThreads) {
  auto a = Files().tone;
  ASSERT_TRUE(player_->Play(a.string(), 0, {{0, 0.05}}));
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      (void)player_->SetNext(a.string(), {{i % 10 * 0.1, i % 10 * 0.1 + 0.05}});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the load's pace
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      (void)player_->SetVolume(i % 2 ? 0.5f : 1.0f);
      (void)player_->GetPosition();
      (void)player_->Status();
    }
  });
  threads.emplace_back([&] {
    while (!done) {
      (void)player_->Play(a.string(), 0, {{0, 0.05}});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the load's pace
    }
  });
  for (int i = 0; i < 100; ++i) Mix(kPeriod * 2);
  done = true;
  for (auto& t : threads) t.join();
  ASSERT_TRUE(player_->SetVolume(0.5));
  ASSERT_TRUE(player_->Play(a.string(), 0));
  EXPECT_FLOAT_EQ(player_->GetVolume().value(), 0.5) << "the last volume set holds";
}

}  // namespace
}  // namespace pellar::audioengine::testing
