// The catalogue's list commands end to end over the WebSocket, on libraries of 10,000 and of
// 100,000 tracks (a tenth as many albums, 3% as many artists; PELLAR_BENCH_TRACKS gives one
// size instead), against the statements the command runs (the kept live count, then the page;
// the search index's count, then its page), prepared once and run through the bare sqlite3 C
// API in the same run:
// median and p99 of each, their ratio, and the processor time of the whole process for each
// (less swayed by a loaded machine than the wall time). Aim: a page of 100 under 5 ms
// median end to end, within 2x of the bare query. The track search ("love", first page and
// total) is also run as the bare LIKE scan that it replaced; aim: at most 10 ms median end to
// end. Then the time to open the library file again, with its search indexes current and
// with them built by the migration.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/commands/commands.h"
#include "db/library/search_index.h"
#include "lib/log/log.h"
#include "rpc/registry.h"
#include "rpc/ws_client.h"
#include "rpc/ws_server.h"
#include "services/api/v1/library_item.h"
#include "testing/temp_dir.h"

namespace pellar::library {
namespace {

using Clock = std::chrono::steady_clock;
// Set by the run's size.
int artist_count = 3000, album_count = 10000, track_count = 100000;
const char* const kWords[] = {"blue", "night", "river", "love", "gold", "rain", "fire", "echo"};

objectid::ObjectId NewId() { return objectid::FromOid(objectid::NewOid()); }

template <class R>
void Named(R& record, std::string name, uint64_t added) {
  *record.mutable_id() = NewId();
  record.set_name(std::move(name));
  api::Item(record).Normalize();
  record.set_dateadded(added);
  record.mutable_isdeleted()->set_v(false);
}

// Seeds the library; returns the identifier of an artist that has albums.
objectid::ObjectId Seed(driver::Driver& driver) {
  std::vector<api::Artist> artists(artist_count);
  std::vector<api::Album> albums(album_count);
  std::vector<api::Track> tracks(track_count);
  for (int i = 0; i < artist_count; ++i) {
    Named(artists[i], "Artist " + std::to_string(i) + " " + kWords[i % 8], i);
    artists[i].set_albumscount(album_count / artist_count);
  }
  for (int i = 0; i < album_count; ++i) {
    Named(albums[i], "Album " + std::to_string(i) + " " + kWords[(i / 3) % 8], i);
    *albums[i].mutable_artistid() = artists[i % artist_count].id();
    albums[i].set_trackscount(track_count / album_count);
  }
  for (int i = 0; i < track_count; ++i) {
    // "love" is in about one track name in eight, and in some album and artist names.
    Named(tracks[i], "Track " + std::to_string(i) + " " + kWords[(i * 7) % 8], i);
    *tracks[i].mutable_albumid() = albums[i % album_count].id();
    tracks[i].set_tracknumber(i / album_count + 1);
    tracks[i].set_genrename(kWords[i % 8]);
  }
  Status seeded = driver.Transaction([&](driver::Driver& tx) -> Status {
    if (Status s = tx.BatchCreate(artists, 500); !s) return s;
    if (Status s = tx.BatchCreate(albums, 500); !s) return s;
    return tx.BatchCreate(tracks, 500);
  });
  if (!seeded) std::fprintf(stderr, "seed: %s\n", seeded.error().message().c_str());
  return artists[7].id();
}

struct Stats {
  double median_ms, p99_ms;
  double cpu_ms;  // the process's user and system time per run
};

double ProcessCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Stats Measure(int runs, const std::function<void()>& run) {
  for (int i = 0; i < 5; ++i) run();  // warm the caches and statements
  std::vector<double> ms;
  ms.reserve(runs);
  const double cpu_start = ProcessCpuMs();
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double cpu = (ProcessCpuMs() - cpu_start) / runs;
  std::ranges::sort(ms);
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], cpu};
}

// The statements the command runs, prepared once as the driver keeps them: the count and then
// the page, every column of each row read, each bound to the same values.
class Bare {
 public:
  Bare(sqlite3* db, const std::vector<std::string>& sqls, std::vector<std::string> args)
      : args_(std::move(args)) {
    for (const std::string& sql : sqls) {
      if (sql.empty()) continue;
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
          SQLITE_OK)
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
      statements_.push_back(statement);
    }
  }
  ~Bare() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;

  void operator()() const {
    for (sqlite3_stmt* statement : statements_) {
      for (int i = 1, n = sqlite3_bind_parameter_count(statement); i <= n; ++i) {
        const std::string& arg = args_[std::min<size_t>(i - 1, args_.size() - 1)];
        sqlite3_bind_text(statement, i, arg.c_str(), -1, SQLITE_STATIC);
      }
      size_t bytes = 0;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0, n = sqlite3_column_count(statement); c < n; ++c) {
          bytes += static_cast<size_t>(sqlite3_column_bytes(statement, c));
          benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
        }
      }
      benchmark::DoNotOptimize(bytes);
      sqlite3_reset(statement);
    }
  }

 private:
  std::vector<sqlite3_stmt*> statements_;
  std::vector<std::string> args_;
};

}  // namespace
}  // namespace pellar::library

namespace {

int RunAt(int tracks) {
  using namespace pellar;
  using namespace pellar::library;
  track_count = tracks;
  album_count = tracks / 10;
  artist_count = tracks * 3 / 100;
  std::printf("\n%d tracks, %d albums, %d artists (load average %.1f)\n", track_count, album_count,
              artist_count, [] {
                double load[3] = {};
                return ::getloadavg(load, 3) > 0 ? load[0] : 0.0;
              }());
  const pellar::testing::TempDir dir;
  auto opened = driver::sqldriver::SqlDriver::Open({dir / "library"});
  if (!opened) return std::fprintf(stderr, "%s\n", opened.error().message().c_str()), 1;
  auto& driver = **opened;
  CreateTables(driver);
  const objectid::ObjectId artist = Seed(driver);

  rpc::Registry registry;
  registry.SetCommands(Commands(Library(driver), nullptr));
  rpc::WSServer server(
      rpc::ServerOptions{.registry = &registry, .rate_window = std::chrono::milliseconds(0)});
  auto port = server.Listen();
  auto client = rpc::testing::WsClient::Connect(*port, {.id = "app"});
  if (!client) return std::fprintf(stderr, "%s\n", client.error().message().c_str()), 1;
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / "library").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);

  // As the driver writes them; "isDeleted" = 0 and the limits bound as the driver binds them.
  const std::string live_count =
      R"(SELECT "id", "live" FROM "live_counts" WHERE "live_counts"."id" = ?1)";
  const std::string joins =
      R"( FROM "tracks" LEFT JOIN albums ON tracks.albumId = albums.id)"
      R"( LEFT JOIN artists ON albums.artistId = artists.id WHERE "tracks"."isDeleted" = 0)";
  const std::string search =
      " AND (artists.normalizedName LIKE ?1 OR albums.normalizedName LIKE ?1"
      " OR tracks.normalizedName LIKE ?1)";
  struct Case {
    const char* name;
    nlohmann::json params;
    std::string count_sql, page_sql;
    std::vector<std::string> args;
    int runs;
  };
  const Case cases[] = {
      {"tracks, first page",
       {{"limit", 100}},
       live_count,
       "SELECT tracks.*" + joins + " LIMIT 100",
       {"tracks"},
       300},
      {"tracks, page at half the tracks",
       {{"limit", 100}, {"offset", track_count / 2}},
       live_count,
       "SELECT tracks.*" + joins + " LIMIT 100 OFFSET " + std::to_string(track_count / 2),
       {"tracks"},
       100},
      {"tracks, search \"love\"",
       {{"limit", 100}, {"filter", "love"}},
       R"(SELECT count(*) FROM "tracks_search" WHERE "tracks_search"."tracks_search" MATCH ?1)",
       R"(SELECT tracks.* FROM "tracks" JOIN tracks_search ON +tracks_search.rowid = tracks.rowid)"
       R"( AND tracks_search MATCH ?1 LEFT JOIN albums ON tracks.albumId = albums.id)"
       R"( LEFT JOIN artists ON albums.artistId = artists.id WHERE "tracks"."isDeleted" = 0)"
       " LIMIT 100",
       {"\"love\""},
       100},
      {"albums of one artist",
       {{"artistId", objectid::Hex(artist)}},
       "",
       "SELECT * FROM albums WHERE isDeleted = 0 AND artistId = ?1 AND tracksCount > 0"
       " ORDER BY normalizedName",
       {objectid::Hex(artist)},
       300},
  };
  const std::string cmds[] = {"library.tracks", "library.tracks", "library.tracks",
                              "library.albums"};
  std::printf("%-32s %12s %12s %12s %12s %8s %8s %12s %12s %8s\n", "command", "ws median", "ws p99",
              "bare median", "bare p99", "ratio", "p99 x", "ws cpu", "bare cpu", "cpu x");
  // PELLAR_BENCH_CASE: only the cases whose name holds it (a profile of one command).
  const char* only = std::getenv("PELLAR_BENCH_CASE");
  int index = 0;
  for (const Case& c : cases) {
    const std::string request =
        nlohmann::json{{"uuid", "1"}, {"cmd", cmds[index++]}, {"params", c.params}}.dump();
    if (only && !std::string_view(c.name).contains(only)) continue;
    size_t items = 0;
    Stats ws = Measure(c.runs, [&] {
      (void)(*client)->Send(request);
      auto reply = (*client)->Read();
      items = reply ? reply->size() : 0;
    });
    const Bare bare_statements(db, {c.count_sql, c.page_sql}, c.args);
    Stats bare = Measure(c.runs, std::cref(bare_statements));
    std::printf(
        "%-32s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %7.2fx %7.2fx %9.3f ms %9.3f ms %7.2fx  (%zu "
        "bytes)\n",
        c.name, ws.median_ms, ws.p99_ms, bare.median_ms, bare.p99_ms, ws.median_ms / bare.median_ms,
        ws.p99_ms / bare.p99_ms, ws.cpu_ms, bare.cpu_ms, ws.cpu_ms / bare.cpu_ms, items);
  }
  if (!only || std::string_view("tracks, search \"love\", LIKE").contains(only)) {
    const Bare like(
        db, {"SELECT count(*)" + joins + search, "SELECT tracks.*" + joins + search + " LIMIT 100"},
        {"%love%"});
    Stats scan = Measure(30, std::cref(like));
    std::printf("%-32s %12s %12s %9.3f ms %9.3f ms  (the LIKE scan it replaced)\n",
                "tracks, search \"love\", LIKE", "", "", scan.median_ms, scan.p99_ms);
  }
  sqlite3_close(db);
  client->reset();
  server.Stop();
  (void)driver.Close();

  // Opening again: the driver, the tables brought up to date and the indexes checked.
  auto reopen = [&](bool drop_indexes) {
    if (drop_indexes) {
      auto old = driver::sqldriver::SqlDriver::Open({dir / "library"});
      (void)DropSearchIndexes(**old);
      (void)(*old)->Close();
    }
    auto start = Clock::now();
    auto again = driver::sqldriver::SqlDriver::Open({dir / "library"});
    if (!again) return std::fprintf(stderr, "%s\n", again.error().message().c_str()), -1.0;
    CreateTables(**again);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (void)(*again)->Close();
    return ms;
  };
  const double current = reopen(false);
  const double migrated = reopen(true);
  std::printf("open the library file: %.1f ms with its search indexes, %.1f ms building them\n",
              current, migrated);
  return 0;
}

}  // namespace

int main() {
  pellar::log::SetLevel(pellar::log::Level::kWarn);  // as in use: "command start/end" are info
  if (const char* tracks = std::getenv("PELLAR_BENCH_TRACKS")) return RunAt(std::atoi(tracks));
  for (int tracks : {10000, 100000})
    if (int failed = RunAt(tracks)) return failed;
  return 0;
}
