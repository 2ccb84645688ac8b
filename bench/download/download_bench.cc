// Against the storage stand-in over loopback: a playlist of 200 items (3 MiB files) downloaded
// into the offline cache by the download manager, beside the curl program fetching the same
// addresses one after another into files in the same run (MB/s of both and their ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cache/item_cache.h"
#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "download/manager.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "interfaces/pusher.h"
#include "lib/bus/bus.h"
#include "lib/curl/client.h"
#include "lib/thread/mutex.h"
#include "ptypes/objectid/objectid.h"
#include "qozcloud/client.h"
#include "services/api/v1/records.h"
#include "testing/temp_dir.h"

namespace {

using namespace pellar;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kItems = 200;
// Each file is 3 << 20 = 3,145,728 bytes, so one round moves 629,145,600 bytes.
constexpr size_t kFileSize = size_t{3} << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts the downloads that ended, well or not.
class EndCounter : public interfaces::Pusher {
 public:
  // Only the two end events count, and other events are ignored. An error raises both counters,
  // and every waiter is woken so it can check its count again.
  void Push(std::string_view, std::string_view name, const nlohmann::ordered_json&) override {
    if (name != "fileDownloaded" && name != "fileDownloadError") return;
    thread::MutexLock lock(mutex_);
    ++ended_;
    if (name == "fileDownloadError") ++failed_;
    changed_.NotifyAll();
  }
  // False when one failed.
  bool WaitFor(int n) {
    // Blocks until n downloads have ended, either way. The loop re-checks after each wake, so a
    // spurious wake does not return early. It returns false if any of them ended with an error.
    thread::MutexLock lock(mutex_);
    while (ended_ < n) changed_.Wait(mutex_);
    return failed_ == 0;
  }

 private:
  thread::Mutex mutex_;
  thread::CondVar changed_;
  int ended_ GUARDED_BY(mutex_) = 0;
  int failed_ GUARDED_BY(mutex_) = 0;
};

void BM_PlaylistDownloadAgainstCurlProgram(benchmark::State& state) {
  const pellar::testing::TempDir dir;
  auto storage = std::move(*fakes::FakeStorage::Start());
  const curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem});
  auto client = pellar::qozcloud::NewClient({.http = &http});
  client->SetAccountData({.profile = {.clouds = {storage->host()}, .token = storage->token()}});
  auto driver = std::move(*driver::sqldriver::SqlDriver::Open({dir / "library"}));
  // The tables must exist before the library and the items below use the driver.
  library::CreateTables(*driver);
  library::Library library(*driver);
  std::vector<std::string> ids, urls;
  for (int i = 0; i < kItems; ++i) {
    // Each file is one repeated letter, 'a' + i % 26, so item 27 is all 'b'. Put returns the id
    // that the playlist item refers to.
    const std::string file = storage->Put("Music/" + std::to_string(i) + ".flac",
                                          std::string(kFileSize, static_cast<char>('a' + i % 26)));
    pellar::api::PlaylistItem item;
    *item.mutable_id() = objectid::FromOid(objectid::NewOid());
    item.set_fileitemid(file);
    item.set_name("Track " + std::to_string(i));
    item.set_artistname("Artist");
    item.set_albumname("Album");
    item.set_formatname("flac");
    (void)driver->Create(item);
    // The hex form of the new object id is what Download receives.
    ids.push_back(objectid::Hex(item.id()));
    // The URLs are resolved here, outside the timing, for curl only; the manager resolves its own
    // through download_url.
    urls.push_back(*client->DownloadURL(Context::Background(), file));
  }
  {
    // One url/output pair per item, written to dir/curl/i. The stream closes at the brace, so the
    // file is complete before curl reads it.
    std::ofstream config(dir / "curl.conf");
    for (int i = 0; i < kItems; ++i)
      config << "url = \"" << urls[i] << "\"\noutput = \""
             << (dir / "curl" / std::to_string(i)).string() << "\"\n";
  }
  // -f turns HTTP errors into a nonzero exit, and --create-dirs recreates dir/curl after each
  // round removes it.
  const std::string command = "curl -s -f --create-dirs -K '" + (dir / "curl.conf").string() + "'";
  bus::Bus bus;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // Both sides start every round with empty output folders, so nothing is already on disk.
    fs::remove_all(dir / "offline");
    fs::remove_all(dir / "curl");
    auto offline = std::move(*cache::ItemCache::Open(dir / "offline"));
    // A fresh counter each round, so WaitFor(kItems) counts only this round's ends.
    EndCounter ends;
    {
      // The manager is scoped so it is destroyed before the cache is closed and before curl is
      // timed.
      download::Manager manager(download::Options{
          .services = {.library = &library,
                       .offline = [&] { return offline.get(); },
                       .download_url =
                           [&](const std::string& id) {
                             return client->DownloadURL(Context::Background(), id);
                           },
                       .http = &http,
                       .pusher = &ends},
          .bus = &bus});
      manager.Start();
      // The clock starts after Start, so only Download up to the last end event is measured.
      auto start = Clock::now();
      manager.Download(ids, tasks::Kind::kPlaylistItem);
      if (!ends.WaitFor(kItems)) state.SkipWithError("a download failed");
      ours += Seconds(Clock::now() - start);
    }
    (void)offline->Close();
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    theirs += Seconds(Clock::now() - start);
  }
  // Total megabytes over all iterations: with 3 iterations, 3,145,728 × 200 × 3 / 1e6 ≈ 1887.4.
  const double mb = double(kFileSize) * kItems * state.iterations() / 1e6;
  state.counters["manager_MBps"] = mb / ours;
  state.counters["curl_MBps"] = mb / theirs;
  // Above 1 means the manager took less time than curl.
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_PlaylistDownloadAgainstCurlProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
