// Worker pool: tasks per second through AddTask with 1, 2 and 4 workers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "lib/worker/manager.h"

namespace pellar::worker {
namespace {

constexpr int kTasksPerRound = 10000;

// Its Start and Do are empty, so a round measures only the pool's handling of tasks.
class CountingTask : public Task {
 public:
  explicit CountingTask(std::atomic<int64_t>& done) : done_(done) {}
  void Start() override {}
  void Do() override {}
  // The release increment pairs with the benchmark's acquire load.
  void End() override { done_.fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<int64_t>& done_;
};

void BM_Tasks(benchmark::State& state) {
  // range(0) is the worker count: 1, 2 or 4.
  Manager pool(static_cast<uint32_t>(state.range(0)));
  pool.Start();
  std::atomic<int64_t> done = 0;
  int64_t added = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTasksPerRound; ++i) pool.AddTask(std::make_shared<CountingTask>(done));
    // `added` is cumulative, so round 3 waits until done reaches 30000.
    added += kTasksPerRound;
    while (done.load(std::memory_order_acquire) < added) std::this_thread::yield();
  }
  // Once the loop ends, the pool is drained before the item count is set.
  pool.WaitForDone();
  state.SetItemsProcessed(added);
}
BENCHMARK(BM_Tasks)->Arg(1)->Arg(2)->Arg(4)->ArgName("workers")->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace pellar::worker
