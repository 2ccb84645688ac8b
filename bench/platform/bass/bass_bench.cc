// The audio engine: decode-and-mix speed of a minute of FLAC and MP3 against FFmpeg's own
// decoding of the same file, and the gap in frames at a range-end switch (mix-time sync) and
// at an end-sync switch (sync thread, real-time clock), measured on the captured output.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "bass.h"
#include "bench/platform/bass/mix_gap.h"
#include "bench/platform/bass/sound_files.h"
#include "platform/bass/testing.h"

namespace pellar::bassimpl::testing {
namespace {

constexpr int kRate = 44100;
// Turns frame counts into byte positions: frame 2000 is byte 16000.
constexpr QWORD kFrame = 8;
constexpr DWORD kFileFlags = 0x40040100;

// `source` is an ffmpeg lavfi source: a sine, or a constant level to make gaps visible.
std::filesystem::path Make(const std::string& name, const std::string& source) {
  // Files are made once per run and reused by later benchmarks.
  return LavfiFile(name, source);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// FFmpeg's decode to the null muxer is timed once, before the loop.
void DecodeAndMix(benchmark::State& state, const char* name) {
  auto path = Make(name, "sine=frequency=440:sample_rate=44100:duration=60");
  auto started = std::chrono::steady_clock::now();
  if (std::system(("ffmpeg -nostdin -v error -i '" + path.string() + "' -f null -").c_str()) != 0)
    std::abort();
  double ffmpeg = Seconds(std::chrono::steady_clock::now() - started);
  // On the manual clock, mixing runs only as fast as Advance drives it.
  UseClock(ClockMode::kManual);
  BASS_Init(0, kRate, 0x8100, nullptr, nullptr);
  double ours = 0;
  for (auto _ : state) {
    started = std::chrono::steady_clock::now();
    HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kFileFlags);
    BASS_ChannelPlay(stream, FALSE);
    // 61 steps of kRate, one more than the file's 60 seconds.
    for (int second = 0; second < 61; ++second) Advance(kRate);
    // Assigned, not added, so the counters use the last iteration's time.
    ours = Seconds(std::chrono::steady_clock::now() - started);
    BASS_StreamFree(stream);
  }
  BASS_Free();
  // Seconds of audio per second of wall time: 0.5 s of work gives 120.
  state.counters["realtime_factor"] = 60 / ours;
  state.counters["ffmpeg_realtime_factor"] = 60 / ffmpeg;
  state.counters["ratio_to_ffmpeg"] = ours / ffmpeg;
}
BENCHMARK_CAPTURE(DecodeAndMix, flac, "minute.flac")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DecodeAndMix, mp3, "minute.mp3")->Unit(benchmark::kMillisecond)->Iterations(3);

void RangeEndGap(benchmark::State& state) {
  // Levels of +0.5 and -0.5 let Gap tell the tracks apart with its ±0.1 thresholds.
  auto a = Make("high.wav", "aevalsrc=0.5:sample_rate=44100:duration=1");
  auto b = Make("low.wav", "aevalsrc=-0.5:sample_rate=44100:duration=1");
  UseClock(ClockMode::kManual);
  BASS_Init(0, kRate, 0x8100, nullptr, nullptr);
  int64_t gap = 0;
  for (auto _ : state) {
    ChannelSwitch to_b{BASS_StreamCreateFile(FALSE, a.c_str(), 0, 0, kFileFlags),
                       BASS_StreamCreateFile(FALSE, b.c_str(), 0, 0, kFileFlags)};
    // The sync sits at frame 10007, byte 80056, and ChannelSwitch::Proc receives &to_b.
    BASS_ChannelSetSync(to_b.from, 0x40000000, 10007 * kFrame, &ChannelSwitch::Proc, &to_b);
    // The second track starts from its frame 2000.
    BASS_ChannelSetPosition(to_b.to, 2000 * kFrame, BASS_POS_BYTE);
    StartCapture();
    BASS_ChannelPlay(to_b.from, FALSE);
    // 20000 frames cover the switch at frame 10007 and part of the second track.
    Advance(20000);
    gap = Gap(TakeCapture());
    BASS_StreamFree(to_b.to);
  }
  BASS_Free();
  state.counters["gap_frames"] = static_cast<double>(gap);
}
BENCHMARK(RangeEndGap)->Unit(benchmark::kMillisecond)->Iterations(5);

void EndSyncGap(benchmark::State& state) {
  // 0.3049 s is about 13446 frames.
  auto a = Make("short-high.wav", "aevalsrc=0.5:sample_rate=44100:duration=0.3049");
  auto b =
      Make("short-low.wav", "aevalsrc=-0.5:sample_rate=44100:duration=0.3");  // A ends mid-period
  // The real-time clock leaves the switch to the sync thread as playback runs.
  UseClock(ClockMode::kRealTime);
  BASS_Init(0, kRate, 0x8100, nullptr, nullptr);
  double worst_ms = 0;
  for (auto _ : state) {
    ChannelSwitch to_b{BASS_StreamCreateFile(FALSE, a.c_str(), 0, 0, kFileFlags),
                       BASS_StreamCreateFile(FALSE, b.c_str(), 0, 0, kFileFlags)};
    BASS_ChannelSetSync(to_b.from, 0x80000002, 0, &ChannelSwitch::Proc, &to_b);
    BASS_ChannelSetPosition(to_b.to, 0, BASS_POS_BYTE);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both prebuffered
    StartCapture();
    BASS_ChannelPlay(to_b.from, FALSE);
    // Polls every 5 ms, at most 400 times, so each wait gives up after about 2 s.
    auto wait_while = [&](auto condition) {
      for (int i = 0; i < 400 && condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Waits for the second track to start, then to stop, so the capture holds the switch.
    wait_while([&] { return BASS_ChannelIsActive(to_b.to) != BASS_ACTIVE_PLAYING; });
    wait_while([&] { return BASS_ChannelIsActive(to_b.to) == BASS_ACTIVE_PLAYING; });
    // Gap frames become milliseconds, 441 frames giving 10 ms, and the worst of all iterations is
    // kept.
    worst_ms = std::max(worst_ms, 1000.0 * static_cast<double>(Gap(TakeCapture())) / kRate);
  }
  BASS_Free();
  state.counters["worst_gap_ms"] = worst_ms;
}
BENCHMARK(EndSyncGap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pellar::bassimpl::testing
