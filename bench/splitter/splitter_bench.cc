// Splitter throughput (MB/s of file) against sha1sum of the same files, warm cache: the
// median of nine rounds and the least ratio of a round.

#include <benchmark/benchmark.h>

#include <algorithm>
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each round splits the files and then runs sha1sum over the same files, both from the page
// cache, so that the two of a round meet the same load; the ratio of each round is kept.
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
  std::vector<double> ours, reference, ratios;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& path : files) {
      auto split = pellar::splitter::NewSplitter(path);
      if (!split) return state.SkipWithError(split.error().message().c_str());
      benchmark::DoNotOptimize(split->PrepareMeta());
    }
    ours.push_back(megabytes / Seconds(start));
    start = std::chrono::steady_clock::now();
    Run(sha1sum);
    reference.push_back(megabytes / Seconds(start));
    ratios.push_back(ours.back() / reference.back());
  }
  // Medians of the rounds; the splitter digests the whole file and, apart, its audio part.
  state.counters["splitter_MB_per_s"] = Median(ours);
  state.counters["sha1sum_MB_per_s"] = Median(reference);
  state.counters["ratio"] = Median(ratios);
  state.counters["ratio_least"] = *std::min_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_Split)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
