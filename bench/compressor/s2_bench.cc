// S2 stream compression and decompression of 16 MiB of mixed data, beside
// libsnappy's raw block functions on the same bytes. The "ratio" counter is
// the compressed size over the original.
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <random>
#include <string>

#include "compressor/s2_stream.h"

namespace {

constexpr size_t kSize = 16 << 20;

// Text-like records, runs of one byte and noise, in blocks of varied length,
// roughly what library records look like on the wire.
const std::string& MixedData() {
  // Built on the first call and kept, so every benchmark here compresses exactly the same 16 MiB
  // and their throughputs and ratios compare directly.
  static const std::string data = [] {
    static const char* kWords[] = {"artist", "album", "track",      "playlist", "Symphony",
                                   "No.",    "Live",  "Remastered", "2009",     "feat.",
                                   "the",    "of",    "in"};
    // A fixed seed makes the bytes the same in every run, since the std::mt19937 sequence is fixed
    // by the standard.
    std::mt19937 random(42);
    std::string s;
    s.reserve(kSize);
    while (s.size() < kSize) {
      // Blocks run from 256 to 4351 bytes; cases 2 and 3 fall to the default, so about half the
      // blocks are words and a quarter each are noise and runs.
      size_t block = 256 + random() % 4096;
      switch (random() % 4) {
        case 0:  // noise (artwork, hashes)
          for (size_t i = 0; i < block; ++i) s.push_back(static_cast<char>(random()));
          break;
        case 1:  // a run
          s.append(block, static_cast<char>(random()));
          break;
        default:  // words and numbers
          while (block > 0) {
            std::string word = kWords[random() % 13];
            // Two words in three get a space; the rest get a number and a comma, as in
            // "track417,".
            word += random() % 3 ? " " : std::to_string(random() % 1000) + ",";
            s += word;
            // The last word may be longer than what is left of the block; taking the smaller value
            // stops the unsigned count from wrapping, so a block can end a few bytes over its
            // length.
            block -= std::min(block, word.size());
          }
      }
    }
    // The last block can overshoot kSize; this cuts the data to exactly 16 MiB.
    s.resize(kSize);
    return s;
  }();
  return data;
}

void BM_S2Compress(benchmark::State& state) {
  const auto& data = MixedData();
  size_t out_size = 0;
  for (auto _ : state) {
    std::string out = pellar::compressor::EncodeStream(data);
    out_size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(out_size) / data.size();
}

void BM_S2Decompress(benchmark::State& state) {
  const auto& data = MixedData();
  // Encoded once outside the loop, so only decoding is timed.
  const std::string stream = pellar::compressor::EncodeStream(data);
  for (auto _ : state) {
    std::string out;
    out.reserve(data.size());
    if (!pellar::compressor::DecodeStream(stream, out, data.size())) state.SkipWithError("decode");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(stream.size()) / data.size();
}

void BM_SnappyRawCompress(benchmark::State& state) {
  const auto& data = MixedData();
  // RawCompress needs an output buffer of at least MaxCompressedLength; n takes the real size, and
  // the last pass's value gives the ratio.
  std::string out(snappy::MaxCompressedLength(data.size()), '\0');
  size_t n = 0;
  for (auto _ : state) {
    snappy::RawCompress(data.data(), data.size(), out.data(), &n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(n) / data.size();
}

void BM_SnappyRawUncompress(benchmark::State& state) {
  const auto& data = MixedData();
  std::string packed;
  // Compress writes the same raw format that RawUncompress reads, into an output buffer already
  // sized to the original length.
  snappy::Compress(data.data(), data.size(), &packed);
  std::string out(data.size(), '\0');
  for (auto _ : state) {
    if (!snappy::RawUncompress(packed.data(), packed.size(), out.data()))
      state.SkipWithError("uncompress");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(packed.size()) / data.size();
}

BENCHMARK(BM_S2Compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S2Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnappyRawCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnappyRawUncompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
