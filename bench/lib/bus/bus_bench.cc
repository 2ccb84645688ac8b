// Event bus, one receiver: publish-to-handler latency (median, p99) with events
// published one at a time, and events per second with the publishers flooding it,
// each with 1 and 4 publishing threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"

namespace pellar::bus {
namespace {

using Clock = std::chrono::steady_clock;
constexpr EventType kTick = static_cast<EventType>(100);

// The payload: when it was published, and by which publisher.
struct Stamp {
  Clock::time_point sent;
  int publisher;
};

// One receiver that keeps the latency of every event and counts each publisher's.
class Harness {
 public:
  explicit Harness(int publishers) : handled_(static_cast<size_t>(publishers)) {
    latencies_us_.reserve(1 << 21);
    bus_.Subscribe(&receiver_, 0, {kTick});
  }
  ~Harness() { bus_.Unsubscribe(&receiver_, {kTick}); }

  void Publish(int publisher) { bus_.Publish(kTick, Stamp{Clock::now(), publisher}); }
  int64_t Handled(int publisher) const {
    return handled_[static_cast<size_t>(publisher)].load(std::memory_order_acquire);
  }
  // Latency median and p99 in microseconds; call once the handler is idle.
  void Report(benchmark::State& state) {
    std::sort(latencies_us_.begin(), latencies_us_.end());
    auto at = [&](double q) {
      return latencies_us_.empty()
                 ? 0.0
                 : latencies_us_[static_cast<size_t>(q * (latencies_us_.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
  }

 private:
  void Handle(const Event& e) {
    const auto& stamp = std::any_cast<const Stamp&>(e.data);
    latencies_us_.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - stamp.sent).count());
    handled_[static_cast<size_t>(stamp.publisher)].fetch_add(1, std::memory_order_release);
  }

  Bus bus_;
  std::vector<double> latencies_us_;  // the handler thread's alone
  std::vector<std::atomic<int64_t>> handled_;
  BaseReceiver receiver_{[this](const Event& e) { Handle(e); }, nullptr};
};

// Runs `publish(p)` on threads 0..publishers-1 and waits for them.
template <class Fn>
void OnPublishers(int publishers, Fn&& publish) {
  std::vector<std::thread> threads;
  for (int p = 0; p < publishers; ++p) threads.emplace_back([&, p] { publish(p); });
  for (auto& t : threads) t.join();
}

void WaitHandled(const Harness& h, int publisher, int64_t n) {
  while (h.Handled(publisher) < n) std::this_thread::yield();
}

// Each publisher sends its next event only once the handler took its previous one.
void BM_Latency(benchmark::State& state) {
  const int publishers = static_cast<int>(state.range(0));
  constexpr int kEach = 2000;
  Harness h(publishers);
  int64_t rounds = 0;
  for (auto _ : state) {
    ++rounds;
    OnPublishers(publishers, [&](int p) {
      for (int i = 0; i < kEach; ++i) {
        h.Publish(p);
        WaitHandled(h, p, (rounds - 1) * kEach + i + 1);
      }
    });
  }
  h.Report(state);
  state.SetItemsProcessed(rounds * kEach * publishers);
}
BENCHMARK(BM_Latency)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("publishers")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The publishers send as fast as they can; a round ends when all is handled.
void BM_Throughput(benchmark::State& state) {
  const int publishers = static_cast<int>(state.range(0));
  const int each = 40000 / publishers;
  Harness h(publishers);
  int64_t rounds = 0;
  for (auto _ : state) {
    ++rounds;
    OnPublishers(publishers, [&](int p) {
      for (int i = 0; i < each; ++i) h.Publish(p);
    });
    for (int p = 0; p < publishers; ++p) WaitHandled(h, p, rounds * each);
  }
  state.SetItemsProcessed(rounds * each * publishers);
}
BENCHMARK(BM_Throughput)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("publishers")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellar::bus
