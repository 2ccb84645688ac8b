// Bringing a collection in: (a) the whole upload pipeline over loopback (tags, split, digests,
// chunks, library import) in files per second and MB/s against sha1sum of the same files;
// (b) the naming and import half alone (walk, tags, CUE sheets, the library's Write).
// The corpus: PELLAR_BENCH_FILES tagged FLAC files (2000 by default), every tenth folder a
// CUE album, made once per run.

#include <benchmark/benchmark.h>
#include <taglib/flacfile.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "media_fixtures/media_fixtures.h"
#include "meta/cue_files.h"
#include "upload/cue_meta.h"
#include "upload/manager.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;

int FileCount() {
  const char* n = std::getenv("PELLAR_BENCH_FILES");
  return n ? std::max(1, std::atoi(n)) : 2000;
}

struct Corpus {
  testing::TempDir dir;
  fs::path root;
  int64_t bytes = 0;
  int files = 0;

  Corpus() {
    root = dir / "Music";
    const fs::path tone = dir / "tone.flac";
    testing::MakeTone(tone, "-c:a flac", 3.0);
    const int count = FileCount();
    for (int i = 0; i < count; ++i) {
      const int album = i / 10;
      const fs::path folder =
          root / ("Artist " + std::to_string(album % 50)) / ("Album " + std::to_string(album));
      fs::create_directories(folder);
      const fs::path path = folder / (std::to_string(i % 10 + 1) + ".flac");
      fs::copy_file(tone, path);
      TagLib::FLAC::File file(path.c_str());
      TagLib::Tag* tag = file.tag();
      tag->setTitle("Track " + std::to_string(i));
      tag->setArtist("Artist " + std::to_string(album % 50));
      tag->setAlbum("Album " + std::to_string(album));
      tag->setTrack(static_cast<unsigned>(i % 10 + 1));
      file.save();
      if (album % 10 == 0 && i % 10 == 0) {
        testing::WriteFile(folder / "album.cue",
                           "PERFORMER \"Sheet\"\nTITLE \"Sheet album\"\nFILE \"1.flac\" WAVE\n"
                           "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n");
      }
      bytes += static_cast<int64_t>(fs::file_size(path));
    }
    files = count;
  }
};

Corpus& TheCorpus() {
  static Corpus* corpus = new Corpus;
  return *corpus;
}

struct Library {
  testing::TempDir dir;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver;
  std::unique_ptr<library::Library> library;
  Library() {
    driver = std::move(*driver::sqldriver::SqlDriver::Open({dir / "library"}));
    library::CreateTables(*driver);
    library = std::make_unique<library::Library>(*driver);
  }
};

double SecondsOf(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  testing::Run(command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_UploadPipeline(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  const double sha1sum = SecondsOf("find " + testing::Quote(corpus.root) +
                                   " -name '*.flac' -print0 | xargs -0 sha1sum");
  double seconds = 0;
  for (auto _ : state) {
    auto storage = std::move(*fakes::FakeStorage::Start());
    auto client = qozcloud::NewClient({.http = {.ca_pem = fakes::SharedTestCertificates().ca_pem}});
    client->SetAccountData({.profile = {.clouds = {storage->host()}, .token = storage->token()}});
    Library db;
    bus::Bus bus;
    upload::Manager manager({.storage = client.get(),
                             .library = db.library.get(),
                             .cancel_pause = std::chrono::milliseconds(0),
                             .bus = &bus});
    const auto start = std::chrono::steady_clock::now();
    manager.AddFiles({corpus.root.string()});
    manager.Start();
    for (;;) {
      auto left = db.library->CountUploadItem();
      if (left && *left == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    manager.WaitIdle();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  state.counters["files_per_s"] = corpus.files / seconds;
  state.counters["MB_per_s"] = corpus.bytes / 1e6 / seconds;
  state.counters["sha1sum_MB_per_s"] = corpus.bytes / 1e6 / sha1sum;
  state.counters["ratio_to_sha1sum"] = sha1sum / seconds;
}
BENCHMARK(BM_UploadPipeline)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Walk, tags, CUE sheets and Write, as the manager names rows and the task imports them.
void BM_NamingAndImport(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  for (auto _ : state) {
    Library db;
    bus::Bus bus;
    qozcloud::Client client({});  // signed out: nothing is handed out
    upload::Manager manager({.storage = &client, .library = db.library.get(), .bus = &bus});
    manager.AddFiles({corpus.root.string()});
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus.root)) {
      if (entry.path().extension() != ".flac") continue;
      meta::Info info = meta::Parse(entry.path());
      if (meta::DirHasCUE(entry.path().parent_path())) upload::MetaFromCUE(entry.path(), info);
      (void)db.library->Write({.artist = info.artist,
                               .album = info.album,
                               .tracks = info.tracks,
                               .file_item_id = "f" + std::to_string(++n),
                               .format = "flac"});
    }
  }
  state.counters["files_per_s"] =
      benchmark::Counter(corpus.files, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NamingAndImport)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pellar

BENCHMARK_MAIN();
