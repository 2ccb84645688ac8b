// Against the storage stand-in over loopback: a 64 MiB download through lib/curl beside the
// curl program fetching the same address in the same run (MB/s of both and their ratio), and
// JSON command round trips per second with 8 callers sharing one client.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "lib/curl/client.h"
#include "qozcloud/client.h"

namespace {

using namespace pellar;
using Clock = std::chrono::steady_clock;

// 64 << 20 is 67,108,864 bytes; a download only counts as good when the sink has seen exactly this
// many bytes.
constexpr size_t kFileSize = size_t{64} << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_DownloadAgainstCurlProgram(benchmark::State& state) {
  auto storage = std::move(*fakes::FakeStorage::Start());
  const std::string id = storage->Put("Music/big.flac", std::string(kFileSize, 'a'));
  const curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem});
  auto client = qozcloud::NewClient({.http = &http});
  client->SetAccountData({.profile = {.clouds = {storage->host()}, .token = storage->token()}});
  // The download address is resolved once through the qozcloud client, so both timed downloads
  // fetch the same address and the curl program needs no account data.
  const std::string url = *client->DownloadURL(Context::Background(), id);
  // -f makes curl exit nonzero on an HTTP error status and -s silences its progress output; the
  // body goes to /dev/null, and the address is single-quoted for the shell.
  const std::string command = "curl -s -f -o /dev/null '" + url + "'";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    size_t received = 0;
    auto start = Clock::now();
    // The sink only counts the bytes and drops them, so memory does not grow with the file size.
    auto r = http.Do(Context::Background(), {.url = url, .sink = [&](std::string_view bytes) {
                                               received += bytes.size();
                                               return Status{};
                                             }});
    ours += Seconds(Clock::now() - start);
    if (!r || received != kFileSize) state.SkipWithError("download failed");
    start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    // This time includes starting the curl process, not only its transfer.
    theirs += Seconds(Clock::now() - start);
  }
  // Decimal megabytes over all iterations: 67,108,864 bytes × 5 iterations / 1e6 ≈ 335.5 MB.
  const double mb = double(kFileSize) * state.iterations() / 1e6;
  state.counters["lib_MBps"] = mb / ours;
  state.counters["curl_MBps"] = mb / theirs;
  // theirs / ours, so a ratio above 1 means lib/curl finished the downloads faster than the curl
  // program.
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_DownloadAgainstCurlProgram)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CommandRoundTrips(benchmark::State& state) {
  auto storage = std::move(*fakes::FakeStorage::Start());
  storage->Put("Music/a.flac", "abc");
  const curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem});
  auto client = qozcloud::NewClient({.http = &http});
  client->SetAccountData({.profile = {.clouds = {storage->host()}, .token = storage->token()}});
  // 8 threads × 200 calls gives 1,600 FileTree round trips per iteration.
  constexpr int kCallers = 8, kCalls = 200;
  for (auto _ : state) {
    // Atomic because all eight caller threads increment it.
    std::atomic<int> failed = 0;
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i)
          if (!client->FileTree(Context::Background())) ++failed;
      });
    for (auto& t : callers) t.join();
    if (failed) state.SkipWithError("a command failed");
    // The counter is overwritten each iteration, so the last iteration's rate is reported; the
    // time includes creating and joining the threads.
    state.counters["round_trips_per_s"] = kCallers * kCalls / Seconds(Clock::now() - start);
  }
}
BENCHMARK(BM_CommandRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
