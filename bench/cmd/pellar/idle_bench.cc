// The real executable at rest: signed out, nothing playing, its shell connected. Over
// PELLAR_BENCH_IDLE_SECONDS (20) after a settling time, every thread's context switches (each
// wake-up is one) and the processor time of the whole process, beside the limit of a player
// at rest: a few wake-ups a second, no thread of it waking more than once a second.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ThreadCount {
  std::string name;
  long switches = 0;  // voluntary and not
};

// Each thread's context switches so far, by thread id.
std::map<std::string, ThreadCount> Switches(pid_t pid) {
  std::map<std::string, ThreadCount> threads;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadCount& count = threads[task.path().filename().string()];
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Name:")) count.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos)
        count.switches += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return threads;
}

void BM_Idle(benchmark::State& state) {
  const char* env = std::getenv("PELLAR_BENCH_IDLE_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 20;
  for (auto _ : state) {
    testing::TempDir home;
    testing::PellarProcess pellar(home.path());
    const pid_t pid = pellar.Start();
    auto shell = pellar.WaitShell(1, 30s);
    if (!shell) return state.SkipWithError("pellar did not start");
    std::this_thread::sleep_for(5s);  // start-up's own work ends, the output comes to rest
    const auto before = Switches(pid);
    const double cpu_before = testing::PellarProcess::CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = Switches(pid);
    const double cpu = testing::PellarProcess::CpuSeconds(pid) - cpu_before;
    long total = 0, busiest = 0;
    std::string busiest_name;
    for (const auto& [tid, count] : after) {
      auto was = before.find(tid);
      const long woke = count.switches - (was == before.end() ? 0 : was->second.switches);
      total += woke;
      if (woke > busiest) busiest = woke, busiest_name = count.name;
    }
    state.SetIterationTime(seconds);
    state.counters["wakeups_per_s"] = static_cast<double>(total) / seconds;
    state.counters["busiest_thread_per_s"] = static_cast<double>(busiest) / seconds;
    state.counters["cpu_ms_per_min"] = cpu * 1000 * 60 / seconds;
    state.counters["threads"] = static_cast<double>(after.size());
    std::printf(
        "at rest over %d s: %.2f wake-ups a second in %zu threads (limit: a few), the busiest "
        "thread \"%s\" %.2f a second (limit: 1); processor time %.0f ms a minute (at 10 ms a "
        "tick)\n",
        seconds, static_cast<double>(total) / seconds, after.size(), busiest_name.c_str(),
        static_cast<double>(busiest) / seconds, cpu * 1000 * 60 / seconds);
    ::kill(shell->pid, SIGTERM);
    testing::PellarProcess::Wait(pid);
  }
}
BENCHMARK(BM_Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pellar

BENCHMARK_MAIN();
