// Playback as the interface drives it, through the "player" commands on a null device: the
// time from "play" of a cloud item (storage stand-in on loopback, streamed through the
// streaming cache) to its first sounding frame against the same file played locally, the
// bytes fetched per byte played, the gaps of the range-end and file-end switches, and the CPU
// time of a minute of FLAC against FFmpeg's decoding of the same minute, its start taken off.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audioengine/bass/engine.h"
#include "bench/platform/bass/mix_gap.h"
#include "bench/platform/bass/sound_files.h"
#include "cache/item_cache.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "platform/bass/testing.h"
#include "player/commands.h"
#include "player/service.h"
#include "player/streamer/stream.h"

namespace pellar::player {
namespace {

namespace engine = bassimpl::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
constexpr int kRate = 44100;

// A level with a small tone over it (never silent), of `seconds`.
std::string Make(const std::string& name, double level, double seconds) {
  return engine::LavfiFile(name, "aevalsrc=" + std::to_string(level) +
                                     "+0.1*sin(2*PI*440*t):s=44100:d=" + std::to_string(seconds))
      .string();
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The service over the storage stand-in, with a fresh engine on the given clock.
struct Rig {
  explicit Rig(bassimpl::Clock clock) {
    (void)bass::Free();
    engine::UseClock(clock.mode, clock.factor);
    engine::UseVirtualDevices("Speakers:speakers:default");
    storage = std::move(*fakes::FakeStorage::Start());
    client = qozcloud::NewClient({.retry_max = 1, .http = &http});
    client->SetAccountData({.profile = {.clouds = {storage->host()}, .token = storage->token()}});
    cache = std::move(
        *cache::ItemCache::Open(engine::BenchFolder() / ("cache-" + std::to_string(++made))));
    auto streamer = std::make_shared<streamer::Stream>(streamer::StreamOptions{
        .domain = storage->file_server().host(), .cache = cache.get(), .http = &http});
    player = audioengine::Player::Create({.volume = 1}, streamer);
    service = std::make_unique<Service>(
        ServiceOptions{.storage = client.get(), .engine = player, .pusher = &pushes});
    for (auto& command : Commands(service.get())) commands[command->Name()] = command;
  }
  ~Rig() {
    service.reset();
    (void)player->Free();
    bass::Bind(nullptr, nullptr);
  }
  Status Run(const std::string& name, Json params = Json::object()) {
    auto done = commands[name]->Execute({.cmd = "player." + name, .params = std::move(params)});
    if (!done) return std::unexpected(done.error());
    return {};
  }
  std::string CloudItem(const std::string& path) {
    return "nimb://track/" + storage->Put("Music/a.flac", Read(path)) + "_0123456789abcdef01234567";
  }
  int64_t BytesServed() const {
    int64_t total = 0;
    for (const auto& r : storage->file_server().requests()) {
      int64_t first = 0, last = 0;
      if (std::sscanf(r.Header("Range").c_str(), "bytes=%ld-%ld", &first, &last) == 2)
        total += last - first + 1;
    }
    return total;
  }

  static inline int made = 0;
  const curl::Client http{{.ca_pem = fakes::SharedTestCertificates().ca_pem}};
  std::unique_ptr<fakes::FakeStorage> storage;
  std::unique_ptr<qozcloud::Client> client;
  std::unique_ptr<cache::ItemCache> cache;
  std::shared_ptr<audioengine::Player> player;
  interfaces::NullPusher pushes;
  std::unique_ptr<Service> service;
  std::map<std::string, std::shared_ptr<rpc::CmdInterface>> commands;
};

// Milliseconds from "play" to the first captured frame that is not silent.
double MsToFirstSound(Rig& rig, const std::string& source) {
  engine::StartCapture();
  auto started = std::chrono::steady_clock::now();
  if (!rig.Run("play", {{"source", source}})) std::abort();
  for (;;) {
    auto part = engine::TakeCapture();
    for (float v : part)
      if (v != 0)
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    std::this_thread::sleep_for(100us);
  }
}

void CloudAgainstLocalToFirstSound(benchmark::State& state) {
  const std::string path = Make("album.flac", 0.25, 20);
  Rig rig({bassimpl::ClockMode::kRealTime});
  double local_ms = 0, cloud_ms = 0;
  for (auto _ : state) {
    local_ms += MsToFirstSound(rig, path);
    (void)rig.Run("stop");
    const std::string item = rig.CloudItem(path);  // a new file: nothing of it is cached
    cloud_ms += MsToFirstSound(rig, item);
    (void)rig.Run("stop");
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["local_ms"] = local_ms / n;
  state.counters["cloud_ms"] = cloud_ms / n;
  state.counters["cloud_to_local"] = cloud_ms / local_ms;
}
BENCHMARK(CloudAgainstLocalToFirstSound)->Unit(benchmark::kMillisecond)->Iterations(10);

void WaitWhile(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       condition() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
}

// A cloud file played to its end on a clock 20 times real time: what the server sent.
void BytesFetchedPerBytePlayed(benchmark::State& state) {
  const std::string path = Make("long.flac", 0.25, 60);
  const auto size = static_cast<double>(std::filesystem::file_size(path));
  double ratio = 0;
  for (auto _ : state) {
    Rig rig({bassimpl::ClockMode::kAccelerated, 20});
    if (!rig.Run("play", {{"source", rig.CloudItem(path)}})) std::abort();
    WaitWhile([&] { return rig.player->Status() != 0; });
    ratio = std::max(ratio, static_cast<double>(rig.BytesServed()) / size);
  }
  state.counters["fetched_per_played"] = ratio;
}
BENCHMARK(BytesFetchedPerBytePlayed)->Unit(benchmark::kMillisecond)->Iterations(3);

// The gaps of the two switches the interface asks for: the next range of one file, and the
// next file after a file's end (ending inside a mixing period).
void SwitchGaps(benchmark::State& state) {
  const std::string album = Make("pair-high.flac", 0.5, 1);
  const std::string short_high = Make("short-high.flac", 0.5, 0.3049);
  const std::string low = Make("short-low.flac", -0.5, 0.3);
  Rig rig({bassimpl::ClockMode::kManual});
  int64_t range_gap = 0, file_gap = 0;
  for (auto _ : state) {
    engine::StartCapture();
    (void)rig.Run("play", {{"source", album}, {"start", 0}, {"end", 0.5}});
    (void)rig.Run("setNextTrack", {{"source", low}});
    engine::Advance(kRate);
    range_gap = std::max(range_gap, bassimpl::testing::Gap(engine::TakeCapture()));
    (void)rig.Run("play", {{"source", short_high}});
    (void)rig.Run("setNextTrack", {{"source", low}});
    engine::Advance(kRate);
    file_gap = std::max(file_gap, bassimpl::testing::Gap(engine::TakeCapture()));
  }
  state.counters["range_end_gap_frames"] = static_cast<double>(range_gap);
  state.counters["file_end_gap_frames"] = static_cast<double>(file_gap);
}
BENCHMARK(SwitchGaps)->Unit(benchmark::kMillisecond)->Iterations(5);

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time of the ffmpeg program decoding `path` to nothing `times` times over.
double FfmpegCpuSeconds(const std::string& path, int times) {
  const double children = CpuSeconds(RUSAGE_CHILDREN);
  const std::string command = "ffmpeg -nostdin -v error -stream_loop " + std::to_string(times - 1) +
                              " -i '" + path + "' -f null -";
  if (std::system(command.c_str()) != 0) std::abort();
  return CpuSeconds(RUSAGE_CHILDREN) - children;
}

// A minute of FLAC played through the engine as fast as the clock allows, against FFmpeg's
// decoding of the same minute alone: the ffmpeg program decoding it eleven times over less
// once, over ten, so that its start (loading, probing, opening the decoder: about as much as
// the minute's decoding) is taken off.
void CpuPerMinuteOfFlac(benchmark::State& state) {
  const std::string path = Make("minute.flac", 0.25, 60);
  {
    Rig warm({bassimpl::ClockMode::kAccelerated, 200});  // FFmpeg's libraries loaded once
  }
  double ours = 0, once = 0, decode = 0;
  for (auto _ : state) {
    Rig rig({bassimpl::ClockMode::kAccelerated, 200});
    const double before = CpuSeconds(RUSAGE_SELF);
    if (!rig.Run("play", {{"source", path}})) std::abort();
    WaitWhile([&] { return rig.player->Status() != 0; });
    ours += CpuSeconds(RUSAGE_SELF) - before;
    const double one = FfmpegCpuSeconds(path, 1);
    once += one;
    decode += (FfmpegCpuSeconds(path, 11) - one) / 10;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["engine_cpu_s"] = ours / n;
  state.counters["ffmpeg_cpu_s"] = once / n;
  state.counters["ffmpeg_decode_cpu_s"] = decode / n;
  state.counters["engine_to_ffmpeg_decode"] = ours / decode;
}
BENCHMARK(CpuPerMinuteOfFlac)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pellar::player
