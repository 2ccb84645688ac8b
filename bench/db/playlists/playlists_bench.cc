// The item order of playlists on a real library file, through an up-syncing library as the
// interface's commands use it: the reorder of one item (the last to the front, so every item
// is renumbered and queued) in playlists of 1,000 and 10,000 items, and the move of 1,000
// items between two playlists of 1,000. Each reports the median of its repetitions.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "services/api/v1/records.h"
#include "testing/temp_dir.h"

namespace pellar::library {
namespace {

using api::Playlist;
using api::PlaylistItem;

objectid::ObjectId NewId() { return objectid::FromOid(objectid::NewOid()); }

class Bench {
 public:
  Bench() {
    driver_ = std::move(*driver::sqldriver::SqlDriver::Open({dir_ / "library"}));
    CreateTables(*driver_);
  }
  ~Bench() { (void)driver_->Close(); }

  // A playlist of `size` items numbered 0 to size-1; their identifiers in order.
  std::pair<objectid::ObjectId, std::vector<objectid::ObjectId>> Playlist(int size) {
    api::Playlist playlist;
    *playlist.mutable_id() = NewId();
    playlist.set_name("Bench " + std::to_string(size));
    playlist.set_trackscount(static_cast<uint32_t>(size));
    (void)driver_->Create(playlist);
    std::vector<PlaylistItem> items(static_cast<size_t>(size));
    std::vector<objectid::ObjectId> ids;
    for (int i = 0; i < size; ++i) {
      PlaylistItem& item = items[static_cast<size_t>(i)];
      *item.mutable_id() = NewId();
      *item.mutable_playlistid() = playlist.id();
      item.set_ordernum(static_cast<uint32_t>(i));
      item.set_name("Item " + std::to_string(i));
      item.set_artistname("Artist");
      item.set_duration(200.5);
      item.mutable_isdeleted()->set_v(false);
      ids.push_back(item.id());
    }
    (void)driver_->BatchCreate(items, 500);
    return {playlist.id(), ids};
  }
  // As the up-sync client does once it has sent the rows, so each run queues anew.
  void SendQueue() {
    driver::Query pending;
    pending.where = {driver::Where("done", driver::FieldOpEq, false)};
    (void)driver_->Updates(UpSyncItem::default_instance(), &pending,
                           {{"done", driver::Value(true)}});
  }
  Library Syncing() { return Library(*driver_, true); }

 private:
  pellar::testing::TempDir dir_;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver_;
};

Bench& Instance() {
  static Bench* bench = new Bench();
  return *bench;
}

void BM_ReorderOneItem(benchmark::State& state) {
  Bench& bench = Instance();
  auto [playlist, ids] = bench.Playlist(static_cast<int>(state.range(0)));
  const Library library = bench.Syncing();
  for (auto _ : state) {
    state.PauseTiming();
    bench.SendQueue();
    const std::vector<objectid::ObjectId> last = {ids.back()};
    ids.insert(ids.begin(), ids.back());
    ids.pop_back();
    state.ResumeTiming();
    if (Status done = library.ReorderPlaylistItems(playlist, last, 0); !done) {
      state.SkipWithError(done.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_ReorderOneItem)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_MoveThousandItems(benchmark::State& state) {
  Bench& bench = Instance();
  auto a = bench.Playlist(1000);
  auto b = bench.Playlist(1000);
  const Library library = bench.Syncing();
  bool forth = true;
  for (auto _ : state) {
    state.PauseTiming();
    bench.SendQueue();
    state.ResumeTiming();
    const auto& [from, to] = forth ? std::pair(a.first, b.first) : std::pair(b.first, a.first);
    if (Status done = library.MovePlaylistItems(from, to, 500, a.second); !done) {
      state.SkipWithError(done.error().message().c_str());
      break;
    }
    forth = !forth;
  }
}
BENCHMARK(BM_MoveThousandItems)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
}  // namespace pellar::library
BENCHMARK_MAIN();
