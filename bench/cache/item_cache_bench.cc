// Item cache: ItemData throughput for 16 KiB reads from a complete 50 MB item against
// positioned reads of the same file in the same run (the ratio is the counter "ratio"; the aim
// is over 0.8), and SetItemData chunks per second for 256 KiB chunks.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "cache/item_cache.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::cache {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kItemSize = 50 * 1000 * 1000;
constexpr size_t kRead = 16 << 10;
constexpr size_t kWrite = 256 << 10;

// One cache in a temporary folder holding the complete item "full".
struct Fixture {
  Fixture() {
    cache = std::move(*ItemCache::Open(dir.path()));
    (void)cache->CreateItem("full", kItemSize, "full");
    std::string chunk(1 << 20, 'x');
    for (int64_t off = 0; off < kItemSize; off += static_cast<int64_t>(chunk.size())) {
      size_t n = std::min<int64_t>(static_cast<int64_t>(chunk.size()), kItemSize - off);
      (void)cache->SetItemData("full", std::span<const char>(chunk.data(), n), off);
    }
  }
  testing::TempDir dir;
  std::unique_ptr<ItemCache> cache;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ItemDataAgainstPositionedReads(benchmark::State& state) {
  Fixture& f = Shared();
  int fd = ::open((f.dir.path() / "full").c_str(), O_RDONLY);
  std::string buf(kRead, '\0');
  Clock::duration cache_time{}, pread_time{};
  int64_t off = 0, bytes = 0;
  bool cache_first = true;
  for (auto _ : state) {
    // One pass of each over the same stretch of the file; the one that goes second finds
    // the stretch warm, so the order alternates.
    auto through_cache = [&] {
      auto start = Clock::now();
      for (int i = 0; i < 64; ++i) {
        benchmark::DoNotOptimize(f.cache->ItemData("full", buf, off + i * int64_t(kRead)));
      }
      cache_time += Clock::now() - start;
    };
    auto positioned = [&] {
      auto start = Clock::now();
      for (int i = 0; i < 64; ++i) {
        benchmark::DoNotOptimize(::pread(fd, buf.data(), kRead, off + i * int64_t(kRead)));
      }
      pread_time += Clock::now() - start;
    };
    if (cache_first) {
      through_cache();
      positioned();
    } else {
      positioned();
      through_cache();
    }
    cache_first = !cache_first;
    bytes += 64 * int64_t(kRead);
    off = (off + 64 * int64_t(kRead)) % (kItemSize - 64 * int64_t(kRead));
  }
  ::close(fd);
  auto mbps = [&](Clock::duration d) {
    return double(bytes) / 1e6 / std::chrono::duration<double>(d).count();
  };
  state.counters["ItemData_MB/s"] = mbps(cache_time);
  state.counters["pread_MB/s"] = mbps(pread_time);
  state.counters["ratio"] = mbps(cache_time) / mbps(pread_time);
}
BENCHMARK(BM_ItemDataAgainstPositionedReads);

void BM_SetItemData256KiB(benchmark::State& state) {
  Fixture& f = Shared();
  constexpr int64_t kTarget = 64 << 20;
  (void)f.cache->CreateItem("target", kTarget, "target");
  std::string chunk(kWrite, 'y');
  int64_t off = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.cache->SetItemData("target", chunk, off));
    off = (off + int64_t(kWrite)) % kTarget;
  }
  state.SetItemsProcessed(state.iterations());  // items_per_second: chunks per second
  state.SetBytesProcessed(state.iterations() * int64_t(kWrite));
}
BENCHMARK(BM_SetItemData256KiB);

}  // namespace
}  // namespace pellar::cache
