// Time from process start until the shell is started with the addresses of both servers
// (each accepts connections by then), until the shell's connection stands, and resident
// memory at idle, of the real executable.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using namespace std::chrono_literals;

bool Accepts(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_StartUntilServersAccept(benchmark::State& state) {
  long rss = 0;
  std::vector<double> ms, connected_ms, rss_kib;
  for (auto _ : state) {
    testing::TempDir home;
    testing::PellarProcess pellar(home.path());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = pellar.Start();
    // The shell records itself, and when it began, once its WebSocket connection stands; the
    // file server was started before it. Looked for every 200 us, so that the look adds
    // little to the time.
    auto shell = pellar.WaitShell(1, 30s, 200us);
    const auto connected = std::chrono::steady_clock::now();
    if (!shell || !Accepts(shell->web_port) || !Accepts(shell->ws_port)) {
      state.SkipWithError("pellar did not start");
      break;
    }
    state.SetIterationTime(Ms(shell->started - start) / 1000);
    ms.push_back(Ms(shell->started - start));
    connected_ms.push_back(Ms(connected - start));
    std::this_thread::sleep_for(500ms);  // idle
    rss = ResidentKiB(pid);
    rss_kib.push_back(static_cast<double>(rss));
    ::kill(shell->pid, SIGTERM);
    testing::PellarProcess::Wait(pid);
  }
  state.counters["idle_rss_KiB"] = static_cast<double>(rss);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::sort(connected_ms.begin(), connected_ms.end());
  std::sort(rss_kib.begin(), rss_kib.end());
  std::printf(
      "start until the shell is told both servers: min %.1f ms, median %.1f ms "
      "(until its connection stands: min %.1f ms, median %.1f ms); "
      "resident at idle: min %.1f MiB, median %.1f MiB\n",
      ms.front(), ms[ms.size() / 2], connected_ms.front(), connected_ms[connected_ms.size() / 2],
      rss_kib.front() / 1024, rss_kib[rss_kib.size() / 2] / 1024);
}
BENCHMARK(BM_StartUntilServersAccept)
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

// Milliseconds from spawning `argv` (output to /dev/null) until it has ended.
double RunMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// "pellar -version" from spawn to exit, beside /bin/true spawned the same way, interleaved so
// that both meet the same load; the least and the median of each.
void BM_Version(benchmark::State& state) {
  std::vector<double> version, baseline;
  for (auto _ : state) {
    const double ms = RunMs({PELLAR_EXE, "-version"});
    if (ms < 0) return state.SkipWithError("pellar did not start");
    state.SetIterationTime(ms / 1000);
    version.push_back(ms);
    baseline.push_back(RunMs({"/bin/true"}));
  }
  std::sort(version.begin(), version.end());
  std::sort(baseline.begin(), baseline.end());
  state.counters["min_ms"] = version.front();
  state.counters["median_ms"] = version[version.size() / 2];
  std::printf(
      "pellar -version: min %.1f ms, median %.1f ms; /bin/true: min %.1f ms, median %.1f ms\n",
      version.front(), version[version.size() / 2], baseline.front(),
      baseline[baseline.size() / 2]);
}
BENCHMARK(BM_Version)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellar

BENCHMARK_MAIN();
