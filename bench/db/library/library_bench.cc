// The library service on a real SQLite file: Write imports per second, 10,000 files of one
// track each over 1,000 albums (of 100 artists), into an empty library each round; and the
// "stats" command on a library of 100,000 tracks.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/commands/commands.h"
#include "db/library/library.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/v1/records.h"
#include "testing/temp_dir.h"

namespace pellar::library {
namespace {

constexpr int kFiles = 10'000;
constexpr int kAlbums = 1'000;
constexpr int kArtists = 100;
constexpr int kStatsTracks = 100'000;

// A library file in a temporary folder of its own, with the seven tables.
struct LibraryFile {
  LibraryFile() {
    driver = std::move(*driver::sqldriver::SqlDriver::Open({dir / "library"}));
    CreateTables(*driver);
  }
  ~LibraryFile() {
    (void)driver->Close();
    driver.reset();
  }
  pellar::testing::TempDir dir;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver;
};

std::vector<Info> UploadedFiles() {
  std::vector<Info> files(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const int album = i % kAlbums;
    Info& info = files[i];
    info.artist.set_name("Artist " + std::to_string(album % kArtists));
    info.album.set_name("Album " + std::to_string(album));
    api::Track& track = info.tracks.emplace_back();
    track.set_name("Track " + std::to_string(i / kAlbums + 1));
    track.set_tracknumber(i / kAlbums + 1);
    track.set_duration(240.5);
    info.file_item_id = "file" + std::to_string(i);
    info.format = "flac";
  }
  return files;
}

void BM_WriteImports(benchmark::State& state) {
  LibraryFile file;
  const Library library(*file.driver);
  const std::vector<Info> files = UploadedFiles();
  for (auto _ : state) {
    state.PauseTiming();
    library.Drop();
    state.ResumeTiming();
    for (const Info& info : files) {
      if (Status written = library.Write(info); !written) {
        state.SkipWithError(written.error().message().c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  auto albums = file.driver->Count(api::Album::default_instance(), nullptr);
  auto tracks = file.driver->Count(api::Track::default_instance(), nullptr);
  if (!albums || *albums != kAlbums || !tracks || *tracks != kFiles)
    state.SkipWithError("the import did not give 1,000 albums and 10,000 tracks");
}

// 100,000 tracks over 10,000 albums of 1,000 artists, one in fifty deleted.
void Fill(driver::Driver& driver) {
  std::vector<api::Artist> artists(kStatsTracks / 100);
  std::vector<api::Album> albums(kStatsTracks / 10);
  std::vector<api::Track> tracks(kStatsTracks);
  auto fill = [](auto& records) {
    for (size_t i = 0; i < records.size(); ++i) {
      *records[i].mutable_id() = objectid::FromOid(objectid::NewOid());
      records[i].set_name("Name " + std::to_string(i));
      records[i].set_normalizedname("name " + std::to_string(i));
      records[i].mutable_isdeleted()->set_v(i % 50 == 49);
    }
  };
  fill(artists);
  fill(albums);
  fill(tracks);
  for (size_t i = 0; i < tracks.size(); ++i) *tracks[i].mutable_albumid() = albums[i / 10].id();
  (void)driver.BatchUpsert(artists, 500);
  (void)driver.BatchUpsert(albums, 500);
  (void)driver.BatchUpsert(tracks, 500);
}

void BM_Stats(benchmark::State& state) {
  LibraryFile file;
  Fill(*file.driver);
  const rpc::CommandTable commands = AdminCommands({Library(*file.driver)});
  rpc::CmdInterface& stats = *commands[1];  // "clear", "stats", "fileTree"
  for (auto _ : state) {
    auto answer = stats.Execute(rpc::Cmd{.cmd = stats.ID(), .params = nlohmann::json::object()});
    if (!answer || (**answer)["tracks"] != kStatsTracks - kStatsTracks / 50) {
      state.SkipWithError("stats did not count the live tracks");
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}

// Imports per second of wall time, as the uploading user sees them.
BENCHMARK(BM_WriteImports)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellar::library

BENCHMARK_MAIN();
