// Unary calls over loopback TLS against the test server: the round trip
// (median and p99, in microseconds) of one caller, and calls per second with
// 16 callers sharing the channel's one connection.
#include <benchmark/benchmark.h>
#include <google/protobuf/wrappers.pb.h>

#include <algorithm>
#include <chrono>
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
  bool Call() {
    StringValue reply;
    return channel->Invoke(Context::Background(), kEcho, request, reply).has_value();
  }
};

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

BENCHMARK(BM_UnaryRoundTrip)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_UnaryConcurrentCallers)
    ->Arg(16)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
