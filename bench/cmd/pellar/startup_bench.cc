// Time from process start until both servers accept connections, and resident memory at
// idle, of the real executable.

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>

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

void BM_StartUntilServersAccept(benchmark::State& state) {
  long rss = 0;
  for (auto _ : state) {
    testing::TempDir home;
    testing::PellarProcess pellar(home.path());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = pellar.Start();
    // The shell records itself once its WebSocket connection stands; the file server
    // was started before it.
    auto shell = pellar.WaitShell(1, 30s);
    if (!shell || !Accepts(shell->web_port) || !Accepts(shell->ws_port)) {
      state.SkipWithError("pellar did not start");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(500ms);  // idle
    rss = ResidentKiB(pid);
    ::kill(shell->pid, SIGTERM);
    testing::PellarProcess::Wait(pid);
  }
  state.counters["idle_rss_KiB"] = static_cast<double>(rss);
}
BENCHMARK(BM_StartUntilServersAccept)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellar

BENCHMARK_MAIN();
