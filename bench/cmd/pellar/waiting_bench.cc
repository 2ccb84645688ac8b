// The real executable while a thousand "cache.artwork" requests, sent at once on ten
// connections, wait on an artwork service that takes each and never answers: the round trip of
// "app.info" on another connection, median and p99 over PELLAR_BENCH_WAITING_ROUNDS (200), beside
// the same round trip before the thousand were sent. Aim: 100 ms at the median while they wait.
// Those beyond the bound on waiting requests are answered "busy" at once; the benchmark waits
// until every one of the thousand is either answered or at the stand-in before it measures.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/artwork_service.h"
#include "rpc/ws_client.h"
#include "testing/eventually.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using rpc::testing::WsClient;

constexpr int kConnections = 10, kWaitingEach = 100;

struct Stats {
  double median_ms, p99_ms;
};

// `rounds` round trips of "app.info" on `monitor`, one after the other.
Stats InfoRoundTrips(WsClient& monitor, int rounds, bool& failed) {
  std::vector<double> ms;
  ms.reserve(rounds);
  for (int i = 0; i < rounds && !failed; ++i) {
    const std::string uuid = "info" + std::to_string(i);
    const auto start = Clock::now();
    if (!monitor.Send(json{{"uuid", uuid}, {"cmd", "app.info"}}.dump())) failed = true;
    for (bool answered = false; !answered && !failed;) {
      auto text = monitor.Read();
      if (!text) {
        failed = true;
        break;
      }
      const json reply = json::parse(*text, nullptr, false);
      answered = reply.value("uuid", "") == uuid;
      if (answered && !reply.contains("data")) failed = true;  // an error, not an answer
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(ms);
  if (ms.empty()) return {0, 0};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

void BM_InfoWhileAThousandWait(benchmark::State& state) {
  const char* env = std::getenv("PELLAR_BENCH_WAITING_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 200;
  for (auto _ : state) {
    testing::TempDir home;
    auto artwork = fakes::FakeArtworkService::Start(/*tls=*/false);
    if (!artwork) return state.SkipWithError("the artwork stand-in did not start");
    (*artwork)->Freeze();
    testing::PellarProcess pellar(home.path());
    // The waiting ones outlast the measurement.
    const pid_t pid = pellar.Start(
        {}, 0,
        {"PELLAR_ARTWORK_SERVICE_URL=" + (*artwork)->url(), "PELLAR_COMMAND_TIMEOUT=600000"});
    auto shell = pellar.WaitShell(1, 60s);
    if (!shell) return state.SkipWithError("pellar did not start");
    const WsClient::Options as_app{.id = "app", .origin = "http://" + shell->web, .timeout = 60s};
    auto monitor = WsClient::Connect(shell->ws_port, as_app);
    if (!monitor) return state.SkipWithError("the monitor could not connect");
    bool failed = false;
    const Stats before = InfoRoundTrips(**monitor, rounds, failed);

    std::vector<std::unique_ptr<WsClient>> waiting;
    for (int c = 0; c < kConnections && !failed; ++c) {
      auto client = WsClient::Connect(shell->ws_port, as_app);
      if (!client)
        failed = true;
      else
        waiting.push_back(std::move(*client));
    }
    for (int c = 0; c < kConnections && !failed; ++c)
      for (int i = 0; i < kWaitingEach && !failed; ++i)
        failed = !waiting[c]->Send(json{{"uuid", "art" + std::to_string(c * kWaitingEach + i)},
                                        {"cmd", "cache.artwork"},
                                        {"params", {{"hash", "frozen" + std::to_string(i)}}}}
                                       .dump());
    if (failed) return state.SkipWithError("the waiting requests could not be sent");
    // Each connection's replies (the "busy" ones) are read as they come, until the end.
    std::atomic<int> answered = 0;
    std::vector<std::jthread> readers;
    for (auto& client : waiting)
      readers.emplace_back([&answered, &client] {
        while (client->Read()) ++answered;
      });
    const bool all_placed = testing::Eventually([&] {
      return static_cast<size_t>(answered.load()) + (*artwork)->server().requests().size() >=
             static_cast<size_t>(kConnections * kWaitingEach);
    });
    const int busy = answered.load();
    const size_t at_stand_in = (*artwork)->server().requests().size();
    const Stats during = InfoRoundTrips(**monitor, rounds, failed);
    if (!all_placed || failed) state.SkipWithError("the waiting requests were not all placed");

    state.SetIterationTime(during.median_ms / 1000);
    state.counters["info_median_ms"] = during.median_ms;
    state.counters["info_p99_ms"] = during.p99_ms;
    state.counters["idle_median_ms"] = before.median_ms;
    state.counters["idle_p99_ms"] = before.p99_ms;
    state.counters["waiting"] = static_cast<double>(at_stand_in);
    state.counters["busy"] = busy;
    std::printf(
        "%d cache.artwork on %d connections: %zu waiting at the stand-in, %d answered at once; "
        "app.info on another connection over %d round trips: %.2f ms median, %.2f ms p99 (aim: "
        "100 ms median); before they were sent: %.2f ms median, %.2f ms p99\n",
        kConnections * kWaitingEach, kConnections, at_stand_in, busy, rounds, during.median_ms,
        during.p99_ms, before.median_ms, before.p99_ms);

    (*artwork)->server().Stop();  // the fetches end, and with them the waiting requests
    ::kill(shell->pid, SIGTERM);
    testing::PellarProcess::Wait(pid);
    for (auto& client : waiting) client->Close();
  }
}
BENCHMARK(BM_InfoWhileAThousandWait)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellar

BENCHMARK_MAIN();
