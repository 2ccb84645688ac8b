// The player's switches and start-up, measured on the captured output of a null device: the
// gap in frames when the prepared track follows at a range end (mix-time sync, manual clock)
// and at a file end (mix-time end sync, real-time clock), and the time from Play to
// the first sounding frame of a local FLAC file (real-time clock), on a running output and on
// one at rest.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audioengine/bass/engine.h"
#include "audioengine/player.h"
#include "bench/platform/bass/mix_gap.h"
#include "bench/platform/bass/sound_files.h"
#include "platform/bass/testing.h"

namespace pellar::audioengine {
namespace {

namespace engine = pellar::bassimpl::testing;
constexpr int kRate = 44100;

// A constant level, so that every silent frame between two tracks is gap.
std::string Make(const std::string& name, double level, double seconds) {
  return engine::LavfiFile(
             name, "aevalsrc=" + std::to_string(level) + ":s=44100:d=" + std::to_string(seconds))
      .string();
}

std::shared_ptr<Player> NewOutput(bassimpl::ClockMode clock) {
  (void)bass::Free();
  engine::UseClock(clock);
  engine::UseVirtualDevices("Speakers:speakers:default");
  return Player::Create({}, nullptr);
}

using bassimpl::testing::Gap;

// The first track as two ranges of one file would give it: it ends at 0.5 s of its file.
void RangeEndGap(benchmark::State& state) {
  auto a = Make("high.flac", 0.5, 1);
  auto b = Make("low.flac", -0.5, 1);
  auto player = NewOutput(bassimpl::ClockMode::kManual);
  int64_t worst = 0;
  for (auto _ : state) {
    engine::StartCapture();
    player->Play(a, 0, {{0, 0.5}});
    player->SetNext(b, {{0.25, 0}});
    engine::Advance(kRate);
    worst = std::max(worst, Gap(engine::TakeCapture()));
    player->Stop();
  }
  (void)player->Free();
  state.counters["gap_frames"] = static_cast<double>(worst);
}
BENCHMARK(RangeEndGap)->Unit(benchmark::kMillisecond)->Iterations(5);

void WaitWhile(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && condition(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void FileEndGap(benchmark::State& state) {
  auto a = Make("short-high.flac", 0.5, 0.3049);  // ends inside a mixing period
  auto b = Make("short-low.flac", -0.5, 0.3);
  auto player = NewOutput(bassimpl::ClockMode::kRealTime);
  int64_t worst = 0;
  for (auto _ : state) {
    player->Play(a, 0);
    player->SetNext(b);
    auto first = player->Channel();
    engine::StartCapture();
    WaitWhile([&] { return player->Channel() == first; });
    WaitWhile([&] { return player->Status() == 1; });
    worst = std::max(worst, Gap(engine::TakeCapture()));
  }
  (void)player->Free();
  state.counters["gap_frames"] = static_cast<double>(worst);
}
BENCHMARK(FileEndGap)->Unit(benchmark::kMillisecond)->Iterations(5);

// Wall time from Play to the first captured frame that is not silent, and the silent frames
// mixed before it; from a running output, or (`from_rest`) from one at rest, which nothing has
// played to for a while.
void ToFirstSound(benchmark::State& state, bool from_rest) {
  auto path = Make("album.flac", 0.5, 5);
  auto player = NewOutput(bassimpl::ClockMode::kRealTime);
  double worst_ms = 0, total_ms = 0;
  int64_t silent = 0;
  for (auto _ : state) {
    if (from_rest) {
      state.PauseTiming();
      for (int i = 0; i < 1000 && !engine::OutputResting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      state.ResumeTiming();
    }
    engine::StartCapture();
    auto started = std::chrono::steady_clock::now();
    player->Play(path, 0);
    std::vector<float> mix;
    size_t sound = SIZE_MAX;
    while (sound == SIZE_MAX) {
      auto part = engine::TakeCapture();
      for (size_t i = 0; i < part.size(); ++i)
        if (part[i] != 0) {
          sound = (mix.size() + i) / 2;
          break;
        }
      mix.insert(mix.end(), part.begin(), part.end());
      if (sound == SIZE_MAX) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    worst_ms = std::max(worst_ms, ms);
    total_ms += ms;
    silent = std::max(silent, static_cast<int64_t>(sound));
    player->Stop();
  }
  (void)player->Free();
  state.counters["worst_ms"] = worst_ms;
  state.counters["mean_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["silent_frames_before"] = static_cast<double>(silent);
}

void PlayToFirstSound(benchmark::State& state) { ToFirstSound(state, false); }
BENCHMARK(PlayToFirstSound)->Unit(benchmark::kMillisecond)->Iterations(20);

void PlayFromRestToFirstSound(benchmark::State& state) { ToFirstSound(state, true); }
BENCHMARK(PlayFromRestToFirstSound)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace pellar::audioengine
