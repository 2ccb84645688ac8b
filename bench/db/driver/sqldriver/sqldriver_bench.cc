// The SQLite driver against the bare sqlite3 C API running the same SQL text, on a table of
// 100,000 tracks: BatchUpsert rows per second (batches of 500), Find of a page of 100 sorted by
// name at offset 50,000, Count with a LIKE condition. The driver's time over the bare time is
// printed for each pair after the run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/driver/sqldriver/statements.h"
#include "db/schema/table.h"
#include "ptypes/hex.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/v1/records.h"
#include "testing/temp_dir.h"

namespace pellar::driver::sqldriver {
namespace {

using api::Track;

constexpr int kTracks = 100'000;
// Tracks per BatchUpsert statement. The bare loop reads `begin + r` with no check for a short last
// batch, so kTracks must stay a multiple of kBatch. Here 100,000 / 500 gives 200 statements a
// pass.
constexpr int kBatch = 500;

// Builds a made-up word of two to four syllables, since `2 + random() % 3` is 2, 3 or 4. Each call
// draws one number for the length and one per syllable, so the sequence of words depends only on
// the generator's seed.
std::string Word(std::mt19937& random) {
  static const char* kSyllables[] = {"la", "mo", "ri", "ta", "ne", "su", "ko", "vi", "da", "pe"};
  std::string word;
  for (int i = 0, n = 2 + static_cast<int>(random() % 3); i < n; ++i)
    word += kSyllables[random() % 10];
  return word;
}

// The fixed seed 7 gives the same names on every run. The identifiers come from NewOid, not from
// this generator.
std::vector<Track> MakeTracks() {
  std::mt19937 random(7);
  std::vector<Track> tracks(kTracks);
  for (int i = 0; i < kTracks; ++i) {
    Track& t = tracks[i];
    *t.mutable_id() = objectid::FromOid(objectid::NewOid());
    *t.mutable_albumid() = objectid::FromOid(objectid::NewOid());
    // Two words per name, so the 50,000 offset of PageQuery lands somewhere inside a spread of
    // sorted, mostly distinct names.
    t.set_name(Word(random) + " " + Word(random));
    t.set_normalizedname(t.name());
    t.set_albumname(Word(random));
    t.set_artistname(Word(random));
    t.set_albumartistname(t.artistname());
    t.set_genrename("Rock");
    // Durations cycle from 180.5 to 279.5 every 100 tracks, and track numbers cycle from 1 to 12.
    t.set_duration(180.5 + i % 100);
    t.set_tracknumber(1 + i % 12);
    t.set_tracktotal(12);
    t.set_bitrate(320);
    t.set_samplerate(44100);
    t.set_dateadded(1700000000000 + i);
    t.set_lastmodified(1700000000000 + i);
    t.set_fileitemid("file" + std::to_string(i));
    t.set_fileitemext("flac");
    t.set_fileitemsize(30'000'000 + i);
    t.mutable_isdeleted()->set_v(false);
    t.mutable_iscompilation()->set_v(false);
    t.mutable_partial()->set_v(false);
  }
  return tracks;
}

// One driver and one bare connection over the same file.
struct Library {
  // The order matters. The table must exist before the fill. The file must hold all 100,000 rows
  // before the bare connection opens it, because that open passes no SQLITE_OPEN_CREATE. The table
  // description is kept so the bare benchmarks can build the driver's own SQL.
  Library() {
    driver = std::move(*SqlDriver::Open(Config{dir / "library"}));
    (void)driver->CreateTable(Track::default_instance());
    // Only read by the bare benchmarks, to generate the same INSERT, SELECT and COUNT text the
    // driver runs.
    table = *schema::Describe(*Track::descriptor());
    tracks = MakeTracks();
    (void)driver->BatchUpsert(tracks, kBatch);
    // As at the next start: a new driver over the filled file.
    (void)driver->Close();
    driver = std::move(*SqlDriver::Open(Config{dir / "library"}));
    (void)driver->CreateTable(Track::default_instance());
    // NOMUTEX is enough because only the benchmark thread uses this connection. The return code is
    // not checked.
    sqlite3_open_v2((dir / "library").c_str(), &bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    // Both connections write the same file. A lock held by the other connection makes this one
    // wait up to 5,000 ms instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(bare, 5000);
    sqlite3_exec(bare, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  // The bare connection closes first. Each bare benchmark finalizes its statement before
  // returning, so no prepared statement holds the connection open.
  ~Library() {
    sqlite3_close_v2(bare);
    (void)driver->Close();
  }

  pellar::testing::TempDir dir;
  std::unique_ptr<SqlDriver> driver;
  const schema::TableDescription* table = nullptr;
  std::vector<Track> tracks;
  sqlite3* bare = nullptr;
};

// Built on first use and never deleted, so the 100,000-row fill runs once and all six benchmarks
// share it. The destructor never runs.
Library& Lib() {
  static Library* library = new Library();
  return *library;
}

// The bare API's binding of one track, column by column in the table's order.
void BindTrack(sqlite3_stmt* stmt, int base, const Track& t, std::vector<std::string>& ids) {
  // SQLITE_STATIC binds without copying. This is allowed only because the strings are fields of
  // `lib.tracks`, which outlive every step.
  auto text = [&](int i, const std::string& s) {
    sqlite3_bind_text(stmt, base + i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  };
  // Hex strings are temporaries, so each is kept in `ids` and bound with SQLITE_TRANSIENT, which
  // makes SQLite copy it at bind time. Later growth of `ids` therefore cannot leave a binding
  // dangling.
  auto hex = [&](int i, const objectid::ObjectId& id) {
    ids.push_back(objectid::Hex(id));
    sqlite3_bind_text(stmt, base + i, ids.back().data(), static_cast<int>(ids.back().size()),
                      SQLITE_TRANSIENT);
  };
  auto integer = [&](int i, int64_t v) { sqlite3_bind_int64(stmt, base + i, v); };
  auto real = [&](int i, double v) { sqlite3_bind_double(stmt, base + i, v); };
  // Parameters are 1-based and offset by `base`, so row r of a batch fills parameters r*32+1 to
  // r*32+32. For example, row 2 binds albumid at 66. This order must match the column order of the
  // generated INSERT.
  text(1, t.albumartistname()), hex(2, t.albumid()), text(3, t.albumname()),
      text(4, t.artistname()), integer(5, t.bitrate()), integer(6, t.bpm()), text(7, t.composer()),
      integer(8, t.dateadded()), integer(9, t.discnumber()), integer(10, t.disctotal()),
      real(11, t.duration()), text(12, t.fileitemid()), text(13, t.formatname()),
      text(14, t.genrename()), hex(15, t.id()), integer(16, t.iscompilation().v()),
      integer(17, t.isdeleted().v()), integer(18, t.lastmodified()), text(19, t.lyrics()),
      text(20, t.name()), text(21, t.normalizedname()), integer(22, t.partial().v()),
      integer(23, t.releaseyear()), integer(24, t.samplerate()), real(25, t.startposition()),
      integer(26, t.tracknumber()), integer(27, t.tracktotal()), text(28, t.fileitemext()),
      text(29, t.fileitemsha1()), text(30, t.fileitemdatasha1()), integer(31, t.fileitemsize()),
      text(32, t.localid());
}

// The bare API's reading of one row into a track, column by column in the table's order.
void ReadTrack(sqlite3_stmt* stmt, Track& t) {
  // Columns are 0-based here, so each index is one less than the matching parameter in BindTrack.
  // The length comes from sqlite3_column_bytes, not from a terminator.
  auto text = [&](int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                       sqlite3_column_bytes(stmt, i));
  };
  auto integer = [&](int i) { return sqlite3_column_int64(stmt, i); };
  t.set_albumartistname(text(0));
  (void)ptypes::DecodeHex(text(1), *t.mutable_albumid()->mutable_id());
  t.set_albumname(text(2));
  t.set_artistname(text(3));
  t.set_bitrate(integer(4));
  t.set_bpm(integer(5));
  t.set_composer(text(6));
  t.set_dateadded(integer(7));
  t.set_discnumber(integer(8));
  t.set_disctotal(integer(9));
  t.set_duration(sqlite3_column_double(stmt, 10));
  t.set_fileitemid(text(11));
  t.set_formatname(text(12));
  t.set_genrename(text(13));
  (void)ptypes::DecodeHex(text(14), *t.mutable_id()->mutable_id());
  // Booleans are stored as integers. Only 1 reads back as true.
  t.mutable_iscompilation()->set_v(integer(15) == 1);
  t.mutable_isdeleted()->set_v(integer(16) == 1);
  t.set_lastmodified(integer(17));
  t.set_lyrics(text(18));
  t.set_name(text(19));
  t.set_normalizedname(text(20));
  t.mutable_partial()->set_v(integer(21) == 1);
  t.set_releaseyear(integer(22));
  t.set_samplerate(integer(23));
  t.set_startposition(sqlite3_column_double(stmt, 24));
  t.set_tracknumber(integer(25));
  t.set_tracktotal(integer(26));
  t.set_fileitemext(text(27));
  t.set_fileitemsha1(text(28));
  t.set_fileitemdatasha1(text(29));
  t.set_fileitemsize(integer(30));
  t.set_localid(text(31));
}

// Live tracks sorted by normalizedName, 100 rows after skipping 50,000. Every track is written
// with isDeleted false, so all 100,000 qualify. The page therefore always holds 100 rows, which
// both Find benchmarks check.
Query PageQuery() {
  Query query;
  query.AppendWhere({Where("isDeleted", FieldOpEq, false)}).AppendOrder("normalizedName");
  query.SetLimit(100).SetOffset(50'000);
  return query;
}

Query LikeQuery() {
  Query query;
  query.AppendWhere(
      {Where("isDeleted", FieldOpEq, false), Where("normalizedName", FieldOpLike, "la mo")});
  return query;
}

// Binds the driver's argument values (integers and texts only here) to a bare statement.
void BindArgs(sqlite3_stmt* stmt, const std::vector<Value>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto* n = std::get_if<int64_t>(&args[i].data())) sqlite3_bind_int64(stmt, i + 1, *n);
    if (auto* s = args[i].text())
      sqlite3_bind_text(stmt, i + 1, s->data(), s->size(), SQLITE_STATIC);
  }
}

// Every pass rewrites all 100,000 rows already in the file, so each upsert updates an existing
// key.
void BM_BatchUpsert_Driver(benchmark::State& state) {
  Library& lib = Lib();
  for (auto _ : state) {
    auto status = lib.driver->BatchUpsert(lib.tracks, kBatch);
    if (!status) state.SkipWithError(status.error().message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
}

void BM_BatchUpsert_Bare(benchmark::State& state) {
  Library& lib = Lib();
  // An empty exclusion list keeps every column, which makes 32 per row, the count BindTrack fills.
  ColumnSet columns = ColumnsWithout(*lib.table, {});
  // One statement with 500 rows of placeholders, which is 500 × 32 = 16,000 parameters.
  std::string sql = InsertStatement(*lib.table, columns, kBatch, /*upsert=*/true);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(lib.bare, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  std::vector<std::string> ids;
  for (auto _ : state) {
    // All 200 statements share one transaction. Without it, each step would commit on its own.
    sqlite3_exec(lib.bare, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int begin = 0; begin < kTracks; begin += kBatch) {
      ids.clear();
      for (int r = 0; r < kBatch; ++r) BindTrack(stmt, r * 32, lib.tracks[begin + r], ids);
      // A failure marks the benchmark but the loop goes on, so the remaining batches still run.
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(lib.bare));
      // Reset is needed before the statement can be stepped again. Bindings survive the reset, but
      // every parameter is rebound in the next batch anyway.
      sqlite3_reset(stmt);
    }
    sqlite3_exec(lib.bare, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kTracks);
}

void BM_FindPage_Driver(benchmark::State& state) {
  Library& lib = Lib();
  Query query = PageQuery();
  std::vector<Track> page;
  for (auto _ : state) {
    auto status = lib.driver->Find(page, &query);
    if (!status || page.size() != 100) state.SkipWithError("find failed");
  }
}

void BM_FindPage_Bare(benchmark::State& state) {
  Library& lib = Lib();
  Query query = PageQuery();
  // The same SQL text and argument list the driver builds for this query, run here without the
  // driver's own layers.
  Sql sql = *SelectStatement(*lib.table, &query, *lib.driver);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(lib.bare, sql.text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  std::vector<Track> page;
  for (auto _ : state) {
    // Cleared each pass so the size check counts only this pass's rows.
    page.clear();
    BindArgs(stmt, sql.args);
    while (sqlite3_step(stmt) == SQLITE_ROW) ReadTrack(stmt, page.emplace_back());
    sqlite3_reset(stmt);
    if (page.size() != 100) state.SkipWithError("find failed");
  }
  sqlite3_finalize(stmt);
}

void BM_CountLike_Driver(benchmark::State& state) {
  Library& lib = Lib();
  Query query = LikeQuery();
  for (auto _ : state) {
    auto count = lib.driver->Count(Track::default_instance(), &query);
    if (!count) state.SkipWithError(count.error().message().c_str());
    benchmark::DoNotOptimize(count);
  }
}

void BM_CountLike_Bare(benchmark::State& state) {
  Library& lib = Lib();
  Query query = LikeQuery();
  // A single-row statement whose first column is the count.
  Sql sql = *CountStatement(*lib.table, &query, *lib.driver);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(lib.bare, sql.text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  for (auto _ : state) {
    BindArgs(stmt, sql.args);
    // -1 stands for a step that returned no row.
    int64_t count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(count);
  }
  sqlite3_finalize(stmt);
}

// Each pair alternates over several repetitions; the ratio takes the fastest run of each, which
// is the least disturbed by other work on the machine.
BENCHMARK(BM_BatchUpsert_Bare)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
BENCHMARK(BM_BatchUpsert_Driver)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
// No fixed iteration count, so the library chooses one. FindPage and CountLike run far shorter
// than a full upsert pass.
BENCHMARK(BM_FindPage_Bare)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FindPage_Driver)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_CountLike_Bare)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_CountLike_Driver)->Unit(benchmark::kMillisecond)->Repetitions(3);

// Prints the usual table, then the driver's time over the bare API's for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the fastest CPU time per function name across repetitions. Aggregate rows are skipped,
  // and `function_name` carries no repetition suffix, so the three repetitions of a benchmark
  // share one key.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      // This is CPU time, not wall time, so time spent waiting on the disk during commits is
      // largely left out of the ratio.
      double time = run.GetAdjustedCPUTime();
      if (!times_.contains(name) || time < times_[name]) times_[name] = time;
    }
  }
  // Runs after every benchmark. A value above 1 means the driver is slower: driver 12 ms against
  // bare 10 ms prints 1.20. If either name is missing, `operator[]` inserts 0. A zero bare time
  // skips the line.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ndriver CPU time / bare sqlite3 CPU time, fastest runs (1.00 = no overhead):\n");
    for (const char* name : {"BatchUpsert", "FindPage", "CountLike"}) {
      std::string base = std::string("BM_") + name;
      double driver = times_[base + "_Driver"], bare = times_[base + "_Bare"];
      if (bare > 0) std::printf("  %-12s %.2f\n", name, driver / bare);
    }
  }

 private:
  // Function name to fastest adjusted CPU time. Both halves of a pair use milliseconds, so each
  // ratio has no unit.
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace pellar::driver::sqldriver

// A custom main, because the ratio needs the RatioReporter passed to RunSpecifiedBenchmarks.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pellar::driver::sqldriver::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
