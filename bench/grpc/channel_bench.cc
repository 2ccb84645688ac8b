// Unary calls over loopback TLS against the test server: the round trip
// (median and p99, in microseconds) of one caller, calls per second with
// 16 callers sharing the channel's one connection, and a 5 MB request echoed
// with "s2" against the same without compression (the ratio is printed).
#include <benchmark/benchmark.h>
#include <google/protobuf/wrappers.pb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "fakes/grpc_server.h"
#include "grpc/channel.h"

namespace {

using google::protobuf::StringValue;
using pellar::Context;
using pellar::fakes::GrpcServer;
using pellar::fakes::ServerCall;
using pellar::grpc::Channel;

constexpr const char* kEcho = "/bench.v1.Echo/Say";

struct Setup {
  std::unique_ptr<GrpcServer> server;
  std::shared_ptr<Channel> channel;
  StringValue request;

  Setup() {
    server = std::move(*GrpcServer::Start());
    server->Handle(kEcho, [](ServerCall& call) { call.Send(call.request()); });
    channel = *Channel::Create({.target = server->target(), .roots_pem = server->roots_pem()});
    request.set_value(std::string(200, 'r'));  // about one library record
  }
  bool Call(const pellar::grpc::CallOptions& options = {}) {
    StringValue reply;
    return channel->Invoke(Context::Background(), kEcho, request, reply, options).has_value();
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_UnaryRoundTrip(benchmark::State& state) {
  Setup setup;
  setup.Call();  // connect outside the measurement
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!setup.Call()) state.SkipWithError("call failed");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_UnaryConcurrentCallers(benchmark::State& state) {
  Setup setup;
  setup.Call();
  const int callers = static_cast<int>(state.range(0));
  constexpr int kCallsEach = 200;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
      threads.emplace_back([&] {
        for (int c = 0; c < kCallsEach; ++c) setup.Call();
      });
    for (auto& t : threads) t.join();
  }
  state.counters["calls_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * callers * kCallsEach), benchmark::Counter::kIsRate);
}

// Text of library-like words, which s2 shrinks to about a third.
std::string Words(size_t size) {
  static const char* kSyllables[] = {"la", "mo", "ri", "ta", "ne", "su", "ko", "vi", "da", "pe"};
  std::mt19937 random(11);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    for (int i = 0, n = 2 + static_cast<int>(random() % 3); i < n; ++i)
      text += kSyllables[random() % 10];
    text += random() % 8 ? ' ' : '\n';
  }
  text.resize(size);
  return text;
}

// The two kinds of call take turns, so both meet the same state of the machine.
void BM_Unary5MBWithAndWithoutS2(benchmark::State& state) {
  Setup setup;
  setup.request.set_value(Words(5'000'000));
  const pellar::grpc::CallOptions s2 = {.compressor = "s2"}, plain = {.compressor = ""};
  if (!setup.Call(s2) || !setup.Call(plain)) return state.SkipWithError("call failed");
  std::vector<double> s2_ms, plain_ms;
  for (auto _ : state) {
    for (auto* times : {&s2_ms, &plain_ms}) {
      auto start = std::chrono::steady_clock::now();
      if (!setup.Call(times == &s2_ms ? s2 : plain)) state.SkipWithError("call failed");
      times->push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  const double with_s2 = Median(s2_ms), without = Median(plain_ms);
  state.counters["s2_ms"] = with_s2;
  state.counters["plain_ms"] = without;
  state.counters["ratio"] = with_s2 / without;
  std::printf("5 MB unary round trip: s2 %.1f ms, uncompressed %.1f ms, ratio %.2f\n", with_s2,
              without, with_s2 / without);
}

BENCHMARK(BM_UnaryRoundTrip)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_UnaryConcurrentCallers)
    ->Arg(16)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unary5MBWithAndWithoutS2)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
