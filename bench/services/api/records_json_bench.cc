// Library records to and from their JSON form, for a batch of 100,000 tracks, against
// nlohmann-json parsing and dumping the same text in the same run; the ratios are printed last.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "services/api/v1/api.pb.h"
#include "services/api/v1/json.h"

namespace pellar::api {
namespace {

constexpr int kTracks = 100000;

::api::v1::TrackFindResponse MakeBatch() {
  ::api::v1::TrackFindResponse batch;
  for (int i = 0; i < kTracks; ++i) {
    auto& t = *batch.add_items();
    // A 12-byte id with i written big-endian into the last four bytes and zeros before them: i =
    // 258 sets byte 10 to 1 and byte 11 to 2, so ids stay distinct for every i.
    std::string id(12, '\0');
    for (int b = 0; b < 4; ++b) id[11 - b] = static_cast<char>(i >> (8 * b));
    t.mutable_id()->set_id(id);
    // Every track shares one constant album id.
    t.mutable_albumid()->set_id(std::string(12, '\x5a'));
    t.mutable_isdeleted()->set_v(false);
    // Every seventh track (i = 0, 7, 14, …) is a compilation, so both boolean values appear.
    t.mutable_iscompilation()->set_v(i % 7 == 0);
    t.set_name("Track number " + std::to_string(i));
    t.set_normalizedname("track number " + std::to_string(i));
    // The quotes force the writer to escape them, and "Zoë" puts non-ASCII text in the artist
    // names; this gives 12 tracks per album and 120 per artist.
    t.set_albumname("Album \"" + std::to_string(i / 12) + "\"");
    t.set_artistname("Artist Zoë " + std::to_string(i / 120));
    t.set_albumartistname(t.artistname());
    t.set_genrename("Rock");
    t.set_duration(180.5 + i % 100);
    t.set_bitrate(320);
    t.set_samplerate(44100);
    t.set_tracknumber(i % 12 + 1);
    t.set_tracktotal(12);
    t.set_dateadded(1734000000000 + i);
    t.set_lastmodified(1734000000000 + i);
    t.set_fileitemsize(5000000 + i);
    t.set_fileitemext("flac");
    t.set_fileitemsha1("0123456789ABCDEF0123456789ABCDEF01234567");
  }
  return batch;
}

const ::api::v1::TrackFindResponse& Batch() {
  // The batch is built once, on first use, and shared by every benchmark.
  static const auto batch = MakeBatch();
  return batch;
}

const std::string& Text() {
  static const std::string text = [] {
    // auto deduces a value type, so this copies the batch before marshalling it.
    auto batch = Batch();
    // The text is built once and reused by both parse benchmarks and by the size printed with the
    // ratios.
    return *MarshalJSON(batch);
  }();
  return text;
}

void RecordsToJson(benchmark::State& state) {
  // The copy is made before the timed loop, so only marshalling is measured.
  auto batch = Batch();
  for (auto _ : state) benchmark::DoNotOptimize(MarshalJSON(batch));
  state.SetItemsProcessed(state.iterations() * kTracks);
}

void JsonToRecords(benchmark::State& state) {
  for (auto _ : state) {
    ::api::v1::TrackFindResponse batch;
    if (!UnmarshalJSON(Text(), batch)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
}

void NlohmannDump(benchmark::State& state) {
  // Parsing happens outside the loop, so only dumping the same text's tree is timed.
  auto parsed = nlohmann::json::parse(Text());
  for (auto _ : state) benchmark::DoNotOptimize(parsed.dump());
  state.SetItemsProcessed(state.iterations() * kTracks);
}

void NlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(Text()));
  state.SetItemsProcessed(state.iterations() * kTracks);
}

BENCHMARK(RecordsToJson)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonToRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // This stores the per-iteration real time under each benchmark name; all four benchmarks use
    // milliseconds, so the ratios have no unit.
    for (const Run& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    auto ratio = [&](const char* ours, const char* theirs) {
      auto a = seconds_.find(ours), b = seconds_.find(theirs);
      // If either benchmark did not run, for example because a filter excluded it, that ratio is
      // skipped.
      if (a == seconds_.end() || b == seconds_.end()) return;
      // For example, 120 ms against 150 ms prints 0.80.
      std::printf("%s / %s time ratio: %.2f (below 1: records are faster)\n", ours, theirs,
                  a->second / b->second);
    };
    std::printf("batch of %d tracks, %zu bytes of JSON\n", kTracks, Text().size());
    ratio("RecordsToJson", "NlohmannDump");
    ratio("JsonToRecords", "NlohmannParse");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace pellar::api

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pellar::api::RatioReporter reporter;
  // Passing the reporter lets it collect the run times that PrintRatios uses once all benchmarks
  // have finished.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
