// Splitter throughput (MB/s of file) against sha1sum of the same files, warm cache.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "media_fixtures/media_fixtures.h"
#include "splitter/splitter.h"

namespace {

using namespace std::string_view_literals;
using pellar::testing::Quote;
using pellar::testing::Run;
using pellar::testing::TempDir;
using pellar::testing::WriteFile;

constexpr int kFiles = 8;
constexpr std::size_t kFileSize = 16 << 20;

// MP3-shaped files (ID3v2 tag, audio bytes, ID3v1 tag) and FLAC-shaped ones.
std::vector<std::filesystem::path> MakeFiles(const TempDir& dir) {
  std::mt19937_64 gen(7);
  std::string audio(kFileSize, '\0');
  for (auto& c : audio) c = static_cast<char>(gen());
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < kFiles; ++i) {
    std::string bytes;
    if (i % 2) {
      bytes.append("ID3\x03\x00\x00\x00\x00\x08\x00"sv).append(1024, 't').append(audio);
      bytes.append("TAG").append(125, 'v');
    } else {
      bytes.append("fLaC\x80\x00\x00\x22"sv).append(34, 's').append(audio);
    }
    files.push_back(dir / ("file" + std::to_string(i)));
    WriteFile(files.back(), bytes);
  }
  return files;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Split(benchmark::State& state) {
  TempDir dir;
  auto files = MakeFiles(dir);
  std::string sha1sum = "sha1sum";
  double megabytes = 0;
  for (const auto& path : files) {
    sha1sum += " " + Quote(path);
    megabytes += std::filesystem::file_size(path) / 1e6;
  }
  sha1sum += " > /dev/null";
  Run(sha1sum);  // warm the page cache
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& path : files) {
      auto split = pellar::splitter::NewSplitter(path);
      if (!split) return state.SkipWithError(split.error().message().c_str());
      benchmark::DoNotOptimize(split->PrepareMeta());
    }
    ours += megabytes / Seconds(start);
    start = std::chrono::steady_clock::now();
    Run(sha1sum);
    reference += megabytes / Seconds(start);
  }
  state.counters["splitter_MB_per_s"] = ours / state.iterations();
  state.counters["sha1sum_MB_per_s"] = reference / state.iterations();
  // The splitter digests the whole file and, apart, its audio part.
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_Split)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
