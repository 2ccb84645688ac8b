// The library sync against the cloud stand-in over loopback TLS with "s2":
// - the first pull of 100,000 tracks with their 10,000 albums and 2,000 artists into a fresh
//   SQLite file, in records per second end to end, against the driver's bare BatchUpsert of
//   the same records into another fresh file in the same run (the ratio is printed);
// - the latency from a change event sent by the stand-in to its push reaching a WebSocket
//   client of the process's interface server (median and p99).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "compressor/s2.h"
#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "db/library/record_ops.h"
#include "db/sync/access_token.h"
#include "db/sync/data/store.h"
#include "db/sync/down_sync_client.h"
#include "fakes/cloud_service.h"
#include "grpc/channel.h"
#include "ptypes/objectid/objectid.h"
#include "rpc/ws_client.h"
#include "rpc/ws_server.h"
#include "storage/object_file_storage.h"
#include "testing/temp_dir.h"
#include "ui/pusher.h"

namespace pellar::dbsync {
namespace {

namespace api = ::api::v1;
namespace lib = ::library::v1;
using Clock = std::chrono::steady_clock;

// Album i belongs to artist i % 2,000 and track i to album i % 10,000. That gives five albums per
// artist and ten tracks per album.
constexpr int kArtists = 2'000, kAlbums = 10'000, kTracks = 100'000;
// Also the unit the paged bare run splits tracks into, so both store the same pages.
constexpr size_t kPage = 1000;  // tracks a page of the pull

class FixedToken final : public interfaces::TokenClient {
 public:
  std::string Get() override { return "token"; }
  Status Refresh(const std::string&) override { return {}; }
  Result<std::string> Fresh() override { return Get(); }
};

std::string Word(std::mt19937& random) {
  static const char* kSyllables[] = {"la", "mo", "ri", "ta", "ne", "su", "ko", "vi", "da", "pe"};
  std::string word;
  for (int i = 0, n = 2 + static_cast<int>(random() % 3); i < n; ++i)
    word += kSyllables[random() % 10];
  return word;
}

// The three kinds as the cloud keeps them: every album by one of the artists, every track on
// one of the albums, changed one after the other.
struct Records {
  std::vector<api::Artist> artists;
  std::vector<api::Album> albums;
  std::vector<api::Track> tracks;

  // `modified` rises by one per record across artists, then albums, then tracks, so lastModified
  // is unique and ordered. The first album gets base+2,000 and the first track base+12,000.
  Records() {
    std::mt19937 random(7);
    uint64_t modified = 1'700'000'000'000;
    for (int i = 0; i < kArtists; ++i) {
      api::Artist& a = artists.emplace_back();
      *a.mutable_id() = objectid::FromOid(objectid::NewOid());
      a.set_name(Word(random) + " " + Word(random));
      a.set_normalizedname(a.name());
      a.set_dateadded(modified);
      a.set_lastmodified(modified++);
    }
    for (int i = 0; i < kAlbums; ++i) {
      const api::Artist& artist = artists[i % kArtists];
      api::Album& a = albums.emplace_back();
      *a.mutable_id() = objectid::FromOid(objectid::NewOid());
      *a.mutable_artistid() = artist.id();
      a.set_name(Word(random) + " " + Word(random));
      a.set_normalizedname(a.name());
      a.set_dateadded(modified);
      a.set_lastmodified(modified++);
    }
    for (int i = 0; i < kTracks; ++i) {
      const api::Album& album = albums[i % kAlbums];
      api::Track& t = tracks.emplace_back();
      *t.mutable_id() = objectid::FromOid(objectid::NewOid());
      *t.mutable_albumid() = album.id();
      t.set_name(Word(random) + " " + Word(random));
      t.set_normalizedname(t.name());
      t.set_albumname(album.name());
      // The artist of the track's own album. Track 12,345 is on album 2,345, whose artist is 345,
      // as the album loop assigns.
      t.set_artistname(artists[i % kAlbums % kArtists].name());
      t.set_albumartistname(t.artistname());
      t.set_genrename("Rock");
      t.set_duration(180.5 + i % 100);
      t.set_tracknumber(1 + i % 12);
      t.set_tracktotal(12);
      t.set_bitrate(320);
      t.set_samplerate(44100);
      t.set_fileitemid("file" + std::to_string(i));
      t.set_dateadded(modified);
      t.set_lastmodified(modified++);
    }
  }
  // 2,000 + 10,000 + 100,000 = 112,000.
  size_t size() const { return artists.size() + albums.size() + tracks.size(); }
};

// A fresh library file with its tables.
struct FreshLibrary {
  // Declared first, so the folder exists before the driver opens its file and is destroyed after
  // it.
  testing::TempDir dir;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver;
  // Holds a reference into `driver`, so it is emplaced only after the tables exist.
  std::optional<library::Library> library;
  std::unique_ptr<syncdata::Store> cursors;

  FreshLibrary() {
    driver = std::move(*driver::sqldriver::SqlDriver::Open({dir / "library"}));
    library::CreateTables(*driver);
    library.emplace(*driver);
    // Only the store from the returned pair is kept. The second element is dropped.
    cursors = syncdata::Store::Open(std::make_unique<storage::ObjectFileStorage>(dir / "sync-data"))
                  .first;
  }
  ~FreshLibrary() { (void)driver->Close(); }
};

std::shared_ptr<grpc::Connection> TokenConnection(fakes::FakeCloud& cloud,
                                                  interfaces::TokenClient& tokens) {
  // Registers the compressor before the channel is made, so calls on it can use "s2".
  compressor::RegisterS2();
  auto channel = grpc::Channel::Create(
      {.target = cloud.server().target(), .roots_pem = cloud.server().roots_pem()});
  return std::make_shared<AccessTokenConnection>(*channel, tokens);
}

void BM_FirstPullAgainstBareBatchUpsert(benchmark::State& state) {
  Records records;
  auto cloud = std::move(*fakes::FakeCloud::Start());
  for (const auto& a : records.artists) cloud->Put(a);
  for (const auto& a : records.albums) cloud->Put(a);
  for (const auto& t : records.tracks) cloud->Put(t);
  FixedToken tokens;
  interfaces::NullPusher pusher;
  // The same records as the pull stores them: one call, and so one transaction, a page.
  std::vector<const driver::Record*> tracks;
  for (const auto& t : records.tracks) tracks.push_back(&t);
  // Splits rows into pages of kPage, shortening the last one: 100,000 rows give 100 pages of
  // 1,000, and 1,500 would give 1,000 and 500. It stops at the first failed page.
  auto in_pages = [](driver::Driver& driver, std::span<const driver::Record* const> rows,
                     const driver::Driver::ColumnNames& omit) -> Status {
    for (size_t at = 0; at < rows.size(); at += kPage) {
      auto page = rows.subspan(at, std::min(kPage, rows.size() - at));
      if (Status stored = driver.BatchUpsert(page, library::ops::kUpsertBatchSize, omit); !stored)
        return stored;
    }
    return {};
  };
  // Summed by hand because the loop's own timer also covers opening each fresh file and building
  // the client.
  double pull_seconds = 0, bare_seconds = 0, paged_seconds = 0;
  for (auto _ : state) {
    {
      // Scoped so each file's driver closes before the next approach starts.
      FreshLibrary fresh;
      DownSyncClient down(TokenConnection(*cloud, tokens), *fresh.cursors, *fresh.library, pusher,
                          {.page_size = kPage});
      // Only the Sync call is timed. Building the connection and client is left out.
      auto start = Clock::now();
      auto pulled = down.Sync(Context::Background());
      pull_seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (!pulled) state.SkipWithError(pulled.error().message().c_str());
      // Checked after the clock stops, so the count is not part of the pull's time.
      auto stored = fresh.driver->Count(api::Track::default_instance(), nullptr);
      if (!stored || *stored != kTracks) state.SkipWithError("the pull stored too few tracks");
    }
    {
      FreshLibrary fresh;
      auto start = Clock::now();
      auto& driver = *fresh.driver;
      Status stored = driver.BatchUpsert(records.artists, library::ops::kUpsertBatchSize);
      if (stored) stored = driver.BatchUpsert(records.albums, library::ops::kUpsertBatchSize);
      if (stored)
        stored = driver.BatchUpsert(records.tracks, library::ops::kUpsertBatchSize, {"localId"});
      bare_seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (!stored) state.SkipWithError(stored.error().message().c_str());
    }
    {
      FreshLibrary fresh;
      auto start = Clock::now();
      auto& driver = *fresh.driver;
      Status stored = driver.BatchUpsert(records.artists, library::ops::kUpsertBatchSize);
      if (stored) stored = driver.BatchUpsert(records.albums, library::ops::kUpsertBatchSize);
      if (stored) stored = in_pages(driver, tracks, {"localId"});
      paged_seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (!stored) state.SkipWithError(stored.error().message().c_str());
    }
  }
  // 112,000 records per pass times the pass count. The `ratio` counter is bare over pull: 2 s bare
  // against 4 s pull gives 0.50. The printed paged ratio divides the paged time by the pull time.
  const double n = static_cast<double>(records.size() * state.iterations());
  state.counters["pull_records_per_s"] = n / pull_seconds;
  state.counters["bare_records_per_s"] = n / bare_seconds;
  state.counters["paged_bare_records_per_s"] = n / paged_seconds;
  state.counters["ratio"] = bare_seconds / pull_seconds;
  std::printf(
      "first pull: %.0f records/s end to end, bare BatchUpsert %.0f records/s, ratio %.2f; "
      "bare BatchUpsert a page of tracks at a time %.0f records/s, ratio %.2f\n",
      n / pull_seconds, n / bare_seconds, bare_seconds / pull_seconds, n / paged_seconds,
      paged_seconds / pull_seconds);
}

lib::ChangeEvent InsertEvent(const api::Track& track, int n) {
  lib::ChangeEvent event;
  event.set_operationtype("insert");
  event.set_documenttype(lib::track);
  event.mutable_fulldocument()->PackFrom(track);
  // A different resume token for each event.
  event.set_resumetoken("bench-" + std::to_string(n));
  return event;
}

// The interface's pusher, noting when the sync hands over each applied change.
class TimedPusher final : public interfaces::Pusher {
 public:
  // Stamps the time of each updateLibraryItem push and forwards every push. The push arrives on
  // the listener thread while the benchmark thread reads the stamp, so the stamp is atomic.
  void Push(std::string_view type, std::string_view name,
            const nlohmann::ordered_json& data) override {
    // Stored as the clock's tick count so it fits an atomic. `pushed()` rebuilds the time point
    // from it.
    if (name == "updateLibraryItem") pushed_ = Clock::now().time_since_epoch().count();
    forward_.Push(type, name, data);
  }
  Clock::time_point pushed() const { return Clock::time_point(Clock::duration(pushed_.load())); }

 private:
  ui::Pusher forward_;  // through the process's interface server, as in the program
  std::atomic<Clock::rep> pushed_{0};
};

// The median and the 99th percentile.
std::pair<double, double> Spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// Setup, untimed: a server and one client named "app", then a listener thread on the change
// stream. Each pass publishes one insert and waits until the client reads an updateLibraryItem
// message.
void BM_ChangeEventToWebSocketClient(benchmark::State& state) {
  auto cloud = std::move(*fakes::FakeCloud::Start());
  FreshLibrary fresh;
  FixedToken tokens;
  TimedPusher pusher;
  rpc::WSServer& server = rpc::NewWSServer("");
  auto port = server.Listen();
  if (!port) return state.SkipWithError(port.error().message().c_str());
  auto client = rpc::testing::WsClient::Connect(*port, {.id = "app"});
  if (!client) return state.SkipWithError(client.error().message().c_str());
  while (!server.HasClient("app")) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  DownSyncClient down(TokenConnection(*cloud, tokens), *fresh.cursors, *fresh.library, pusher);
  Context listening = Context::WithCancel(Context::Background());
  std::thread listener([&] { (void)down.ListenForUpdates(listening); });
  // Publishing only after the stream is open keeps the first event from being lost.
  if (!cloud->WaitForChangeStreams(1)) state.SkipWithError("no change stream");

  Records records;
  std::vector<double> micros, to_push;
  int n = 0;
  for (auto _ : state) {
    // Cycles through the tracks. With 1,000 passes only the first 1,000 are sent.
    const api::Track& track = records.tracks[n % kTracks];
    auto start = Clock::now();
    cloud->Publish(InsertEvent(track, n++));
    for (;;) {
      auto message = (*client)->Read();
      if (!message) {
        state.SkipWithError(message.error().message().c_str());
        break;
      }
      // Other messages on the socket are read and ignored.
      if (message->find("updateLibraryItem") != std::string::npos) break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // The client has just read this event's push, so the stamp comes from this event's push.
    to_push.push_back(std::chrono::duration<double, std::micro>(pusher.pushed() - start).count());
  }
  // Cancels, then ends the streams so ListenForUpdates returns, then joins before stopping the
  // server the pusher writes through.
  listening.Cancel();
  cloud->EndChangeStreams();
  listener.join();
  server.Stop();
  const auto [median, p99] = Spread(micros);
  const auto [push_median, push_p99] = Spread(to_push);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  // The p99 of the push time is only printed, not kept as a counter.
  state.counters["push_median_us"] = push_median;
  std::printf(
      "change event to WebSocket client: median %.0f us, p99 %.0f us; to the push (applied): "
      "median %.0f us, p99 %.0f us\n",
      median, p99, push_median, push_p99);
}

BENCHMARK(BM_FirstPullAgainstBareBatchUpsert)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// 1,000 passes give 1,000 samples for each spread.
BENCHMARK(BM_ChangeEventToWebSocketClient)->Iterations(1000)->UseRealTime();

}  // namespace
}  // namespace pellar::dbsync

BENCHMARK_MAIN();
