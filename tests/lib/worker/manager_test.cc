/*
 * Tests the worker Manager, a pool whose workers take Tasks handed to AddTask and run Start, Do
 * and End on one thread. FnTask records each step through a callback and runs optional work in Do.
 * Gate holds tasks inside Do until the test opens it, which keeps workers busy at known points.
 * FinishesWithin checks a std::async future with a timeout, to tell a call that is still blocked
 * from one that returned. The tests cover sizing, blocking hand-over, WaitForDone, Pause, Resume,
 * Stop and the unbounded queue.
 */
#include "lib/worker/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::worker {
namespace {

using namespace std::chrono_literals;

// A task whose steps run given functions.
class FnTask : public Task {
 public:
  // Either callback may be empty: without `step` nothing is recorded, and without `work` Do only
  // records 'D'.
  explicit FnTask(std::function<void()> work, std::function<void(char)> step = nullptr)
      : work_(std::move(work)), step_(std::move(step)) {}
  void Start() override { Step('S'); }
  void Do() override {
    Step('D');
    if (work_) work_();
  }
  void End() override { Step('E'); }

 private:
  void Step(char c) {
    if (step_) step_(c);
  }
  std::function<void()> work_;
  std::function<void(char)> step_;
};

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  void Pass() { opened_.wait(); }
  void Open() { open_.set_value(); }

 private:
  std::promise<void> open_;
  // A shared_future lets any number of tasks wait on one gate; Open may be called only once, since
  // a second set_value on the promise throws.
  std::shared_future<void> opened_ = open_.get_future().share();
};

// False on timeout, with the future still pending.
bool FinishesWithin(std::future<void>& f, std::chrono::milliseconds t) {
  return f.wait_for(t) == std::future_status::ready;
}

TEST(ManagerTest, MaximumOfZeroBecomesOne) {
  Manager pool(0);
  EXPECT_EQ(pool.GetMaxWorkers(), 1u);
  EXPECT_EQ(pool.WorkersCount(), 0u);  // nothing runs before Start
  pool.Start();
  EXPECT_EQ(pool.WorkersCount(), 1u);
}

TEST(ManagerTest, AddTaskWaitsUntilAWorkerTakesIt) {
  Manager pool(2);
  std::atomic<bool> ran = false;
  auto added = std::async(std::launch::async,
                          [&] { pool.AddTask(std::make_shared<FnTask>([&] { ran = true; })); });
  EXPECT_FALSE(FinishesWithin(added, 50ms));
  pool.Start();
  EXPECT_TRUE(FinishesWithin(added, pellar::testing::kPatience));
  pool.WaitForDone();
  EXPECT_TRUE(ran);
}

TEST(ManagerTest, SizeRules) {
  Manager pool(3);
  pool.Start();
  EXPECT_EQ(pool.WorkersCount(), 3u);
  pool.SetWorkers(1);
  EXPECT_EQ(pool.WorkersCount(), 1u);
  pool.SetWorkers(0);
  EXPECT_EQ(pool.WorkersCount(), 0u);
  pool.SetWorkers(5);
  pool.Start();  // more than the maximum: Start removes none
  EXPECT_EQ(pool.WorkersCount(), 5u);
  pool.SetWorkers(2);
  pool.SetMaxWorkers(2);  // as many as there are workers: even the maximum stays
  EXPECT_EQ(pool.GetMaxWorkers(), 3u);
  pool.SetMaxWorkers(4);
  EXPECT_EQ(pool.GetMaxWorkers(), 4u);
  // Raising the maximum to 4 also grows the workers from 2 to 4.
  EXPECT_EQ(pool.WorkersCount(), 4u);
  pool.Pause();
  // Pause leaves no workers, and Resume brings back as many as the maximum.
  EXPECT_EQ(pool.WorkersCount(), 0u);
  pool.Resume();
  EXPECT_EQ(pool.WorkersCount(), 4u);
  pool.Stop();
  EXPECT_EQ(pool.WorkersCount(), 0u);
}

TEST(ManagerTest, WaitForDoneReturnsOnlyAfterRunningTasksEnd) {
  Manager pool(2);
  pool.Start();
  Gate gate;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 2; ++i)
    pool.AddTask(
        std::make_shared<FnTask>([&] { gate.Pass(); }, [&](char c) { ended += c == 'E'; }));
  auto done = std::async(std::launch::async, [&] { pool.WaitForDone(); });
  // Stopped workers leave the set at once, while their tasks still wait at the gate; how soon
  // the waiting thread gets to stop them is the scheduler's affair.
  pellar::testing::Eventually([&] { return pool.WorkersCount() == 0; }, pellar::testing::kPatience,
                              1ms);
  EXPECT_EQ(pool.WorkersCount(), 0u);
  // WaitForDone is still blocked because the stopped workers' tasks have not reached End.
  EXPECT_FALSE(FinishesWithin(done, 50ms));
  EXPECT_EQ(ended, 0);
  gate.Open();
  EXPECT_TRUE(FinishesWithin(done, pellar::testing::kPatience));
  EXPECT_EQ(ended, 2);
}

TEST(ManagerTest, EachTaskRunsStartDoEndOnOneWorkerWithNothingBetween) {
  Manager pool(3);
  pool.Start();
  thread::Mutex mutex;
  std::map<std::thread::id, std::string> steps;  // per worker thread: "S1D1E1S4D4E4..."
  constexpr int kTasks = 60;
  for (int i = 0; i < kTasks; ++i)
    pool.AddTask(std::make_shared<FnTask>(nullptr, [&, i](char c) {
      thread::MutexLock lock(mutex);
      // Each step appends its letter, the task's number and a comma, as in "S4,D4,E4,".
      steps[std::this_thread::get_id()] += c + std::to_string(i) + ",";
    }));
  pool.WaitForDone();
  int seen = 0;
  for (auto& [thread, text] : steps) {
    std::istringstream in(text);
    std::string a, b, c;
    // Reads three entries at a time: any other task's step between a task's S, D and E on the same
    // thread breaks the match.
    while (std::getline(in, a, ',') && std::getline(in, b, ',') && std::getline(in, c, ',')) {
      EXPECT_EQ(a[0], 'S');
      EXPECT_EQ("D" + a.substr(1), b);
      EXPECT_EQ("E" + a.substr(1), c);
      ++seen;
    }
  }
  EXPECT_EQ(seen, kTasks);
}

TEST(ManagerTest, RunsAtMostAsManyTasksAsWorkersAndCountsIdleOnes) {
  Manager pool(2);
  pool.Start();
  EXPECT_EQ(pool.IdleWorkersCount(), 2u);
  Gate gate;
  std::atomic<int> running = 0, most = 0, started = 0;
  auto work = [&] {
    int now = ++running;
    // Raises `most` to `now` unless it is already at least `now`; on failure compare_exchange_weak
    // reloads m, so the loop ends once most >= now.
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    ++started;
    gate.Pass();
    --running;
  };
  pool.AddTask(std::make_shared<FnTask>(work));
  while (started < 1) std::this_thread::yield();
  EXPECT_EQ(pool.IdleWorkersCount(), 1u);
  auto more = std::async(std::launch::async, [&] {
    for (int i = 0; i < 4; ++i) pool.AddTask(std::make_shared<FnTask>(work));
  });
  EXPECT_FALSE(FinishesWithin(more, 50ms));  // both workers busy: the caller waits
  // Both workers must be inside a task before the gate opens, or a loaded machine
  // lets them run one after the other.
  for (auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
       started < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  gate.Open();
  EXPECT_TRUE(FinishesWithin(more, pellar::testing::kPatience));
  pool.WaitForDone();
  // One task, then four more, ran, and at no time did more than the two workers' worth run
  // together.
  EXPECT_EQ(started, 5);
  EXPECT_EQ(most, 2);
}

TEST(ManagerTest, AThrowingTaskKeepsItsWorkerAndResumeRunsTasksAgain) {
  Manager pool(1);
  pool.Start();
  // The throwing task must not cost the single worker: the next task still runs, and the worker
  // count stays 1.
  pool.AddTask(std::make_shared<FnTask>([] { throw std::runtime_error("task failed"); }));
  for (int round = 0; round < 2; ++round) {
    std::promise<void> ran;
    pool.AddTask(std::make_shared<FnTask>([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(pellar::testing::kPatience), std::future_status::ready);
    EXPECT_EQ(pool.WorkersCount(), 1u);
    pool.Pause();
    // After Pause, Wait returns once the workers have exited, so Resume starts them afresh.
    pool.Wait();
    pool.Resume();
  }
}

// Stop then Resume leaves the old worker inside its task at the gate while a new worker runs the
// next task, and WaitForDone waits for the old one too.
TEST(ManagerTest, AStoppedWorkerFinishesItsTaskBesideTheNewOnes) {
  Manager pool(1);
  pool.Start();
  Gate gate;
  std::atomic<bool> old_done = false;
  pool.AddTask(std::make_shared<FnTask>([&] {
    gate.Pass();
    old_done = true;
  }));
  pool.Stop();
  pool.Resume();
  std::promise<void> ran;
  pool.AddTask(std::make_shared<FnTask>([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(pellar::testing::kPatience), std::future_status::ready);
  EXPECT_FALSE(old_done);
  auto done = std::async(std::launch::async, [&] { pool.WaitForDone(); });
  EXPECT_FALSE(FinishesWithin(done, 50ms));  // the old worker still runs
  gate.Open();
  EXPECT_TRUE(FinishesWithin(done, pellar::testing::kPatience));
  EXPECT_TRUE(old_done);
}

TEST(ManagerTest, QueuedTasksWaitForWorkersAndAStoppedWorkerTakesNoneOfThem) {
  // With the unbounded mode, AddTask queues the task and returns even with no worker running.
  Manager pool(1, chan::Mode::kUnbounded);
  std::atomic<int> ran = 0;
  pool.AddTask(std::make_shared<FnTask>([&] { ++ran; }));  // returns with no worker running
  EXPECT_EQ(pool.QueuedTasks(), 1u);
  pool.Start();
  Gate gate;
  pool.AddTask(std::make_shared<FnTask>([&] {
    gate.Pass();
    ++ran;
  }));
  std::promise<void> third;
  pool.AddTask(std::make_shared<FnTask>([&] {
    ++ran;
    third.set_value();
  }));
  // The first task has run, the second is held at the gate by the only worker, and the third stays
  // queued.
  ASSERT_TRUE(pellar::testing::Eventually([&] { return ran == 1 && pool.QueuedTasks() == 1; },
                                          pellar::testing::kPatience, 1ms));
  pool.Stop();  // while the worker runs the second task
  gate.Open();
  // The stopped worker finishes its task but takes no more from the queue.
  pool.Wait();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(pool.QueuedTasks(), 1u);  // the third waits for the next worker
  pool.Start();
  EXPECT_EQ(third.get_future().wait_for(pellar::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace pellar::worker
