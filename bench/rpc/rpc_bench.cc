// The RPC round trip over loopback against a bare Beast WebSocket echo server, in the same
// run: latency (median, p99) with one client, requests per second with 8 clients, the ratio
// of the two; the resident memory and threads after a burst of 2,000 requests at once, and
// the resident memory after 1,000,000 requests. Then "library.tracks" pages, as the interface
// asks for them, from 8 clients at once over a real library file of 10,000 tracks: requests
// per second and their round trip. Last a client that asks for 60 pages of every track and reads
// none: the resident memory before, at the peak and after it has gone.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/commands/commands.h"
#include "db/library/library.h"
#include "lib/log/log.h"
#include "lib/memory/give_back.h"
#include "rpc/function_command.h"
#include "rpc/registry.h"
#include "rpc/ws_server.h"
#include "testing/temp_dir.h"

namespace pellar::rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kRequest = R"({"uuid":"1","cmd":"bench.ping"})";

// The baseline: a Beast WebSocket server that writes back every message it reads.
class EchoServer {
 public:
  EchoServer() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : ws(std::move(s)) {}
    void Read() {
      ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->ws.text(true);
        self->ws.async_write(self->buffer.data(), [self](beast::error_code ec, std::size_t) {
          if (ec) return;
          self->buffer.consume(self->buffer.size());
          self->Read();
        });
      });
    }
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
  };

  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      auto session = std::make_shared<Session>(std::move(socket));
      session->ws.async_accept([session](beast::error_code ec) {
        if (!ec) session->Read();
      });
      Accept();
    });
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

// A blocking client: one request, one reply at a time.
class Client {
 public:
  explicit Client(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), port});
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/?id=bench");
    ws_.text(true);
  }
  void RoundTrip(std::string_view request = kRequest) {
    Send(request);
    Receive();
  }
  void Send(std::string_view request = kRequest) { ws_.write(asio::buffer(request)); }
  void Receive() {
    buffer_.clear();
    ws_.read(buffer_);
  }
  std::size_t LastSize() const { return buffer_.size(); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

// The servers under test, made once.
struct Servers {
  Servers() {
    log::SetLevel(log::Level::kWarn);  // as in use: "command start/end" are info lines
    registry.SetCommands({std::make_shared<FunctionCommand>(
        "bench", "ping", [](const Cmd&) -> Result<Data> { return nlohmann::json("pong"); })});
    ServerOptions options;
    options.registry = &registry;
    rpc = std::make_unique<WSServer>(options);
    rpc_port = *rpc->Listen();
  }
  std::uint16_t Port(bool full_rpc) const { return full_rpc ? rpc_port : echo.port(); }

  Registry registry;
  std::unique_ptr<WSServer> rpc;
  std::uint16_t rpc_port = 0;
  EchoServer echo;
};

Servers& TheServers() {
  static Servers servers;
  return servers;
}

// Figures kept for the closing summary, by benchmark name.
std::map<std::string, double>& Figures() {
  static std::map<std::string, double> figures;
  return figures;
}

// One client, one request at a time: median and p99 of the round trip.
void Latency(benchmark::State& state, bool full_rpc) {
  Client client(TheServers().Port(full_rpc));
  for (int i = 0; i < 1000; ++i) client.RoundTrip();  // warm up
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    auto start = Clock::now();
    client.RoundTrip();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  double median = micros[micros.size() / 2], p99 = micros[micros.size() * 99 / 100];
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  std::string name = full_rpc ? "rpc" : "echo";
  Figures()[name + "_median_us"] = median;
  Figures()[name + "_p99_us"] = p99;
}

// Eight clients, each with one request at a time: requests per second in all.
void Throughput(benchmark::State& state, bool full_rpc) {
  constexpr int kClients = 8, kPerClient = 20000;
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c)
    clients.push_back(std::make_unique<Client>(TheServers().Port(full_rpc)));
  double rate = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& client : clients)
      threads.emplace_back([&client] {
        for (int i = 0; i < kPerClient; ++i) client->RoundTrip();
      });
    for (auto& t : threads) t.join();
    rate = kClients * kPerClient / std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["requests_per_s"] = rate;
  Figures()[std::string(full_rpc ? "rpc" : "echo") + "_requests_per_s"] = rate;
}

BENCHMARK_CAPTURE(Latency, echo, false)->Iterations(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Latency, rpc, true)->Iterations(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Throughput, echo, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, rpc, true)->Iterations(1)->Unit(benchmark::kMillisecond);

double ResidentMiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * sysconf(_SC_PAGESIZE) / (1 << 20);
}

int Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

// One client sends 2,000 requests at once, then reads the replies: the process's resident
// memory and threads before, at the peak and after.
void Burst() {
  constexpr int kBurst = 2000;
  Client client(TheServers().rpc_port);
  const double before = ResidentMiB();
  const int threads_before = Threads();
  int most_threads = threads_before;
  std::atomic<bool> done = false;
  std::thread sampler([&] {
    while (!done) {
      most_threads = std::max(most_threads, Threads());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread sender([&] {
    for (int i = 0; i < kBurst; ++i) client.Send();
  });
  for (int i = 0; i < kBurst; ++i) client.Receive();
  sender.join();
  done = true;
  sampler.join();
  std::printf(
      "\n2,000 requests at once: resident %.1f MiB before, %.1f MiB after; threads %d before, "
      "at most %d during (the bench's own 2 included), %d after\n",
      before, ResidentMiB(), threads_before, most_threads, Threads());
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// 1,000,000 requests over 8 clients; the resident size after the first tenth and at the end.
void Soak() {
  constexpr int kClients = 8, kTotal = 1000000;
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c)
    clients.push_back(std::make_unique<Client>(TheServers().rpc_port));
  auto run = [&](int count) {
    std::vector<std::thread> threads;
    for (auto& client : clients)
      threads.emplace_back([&client, count] {
        for (int i = 0; i < count / kClients; ++i) client->RoundTrip();
      });
    for (auto& t : threads) t.join();
  };
  run(kTotal / 10);
  double early = ResidentMiB();
  run(kTotal - kTotal / 10);
  std::printf(
      "\n1,000,000 RPC requests: resident %.1f MiB after 100,000, %.1f MiB after "
      "1,000,000; peak %.1f MiB\n",
      early, ResidentMiB(), PeakResidentMiB());
}

// The library of the tracks benchmark: 10,000 one-track files over 1,000 albums of 100 artists,
// imported as uploads are, in a SQLite file of its own.
struct TrackLibrary {
  static constexpr int kTracks = 10'000;
  // Names padded to `name_chars` characters (as long as they are when 0).
  explicit TrackLibrary(std::size_t name_chars = 0) {
    auto named = [name_chars](std::string name) {
      if (name.size() < name_chars) name.append(name_chars - name.size(), 'n');
      return name;
    };
    driver = std::move(*driver::sqldriver::SqlDriver::Open({dir / "library"}));
    library::CreateTables(*driver);
    const library::Library library(*driver);
    for (int i = 0; i < kTracks; ++i) {
      const int album = i % 1000;
      library::Info info;
      info.artist.set_name(named("Artist " + std::to_string(album % 100)));
      info.album.set_name(named("Album " + std::to_string(album)));
      api::Track& track = info.tracks.emplace_back();
      track.set_name(named("Track " + std::to_string(i / 1000 + 1)));
      track.set_tracknumber(i / 1000 + 1);
      track.set_duration(240.5);
      info.file_item_id = "file" + std::to_string(i);
      info.format = "flac";
      (void)library.Write(info);
    }
  }
  ~TrackLibrary() { (void)driver->Close(); }
  pellar::testing::TempDir dir;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 8 clients, each asking for another page of 100 tracks once it has the last: requests per
// second in all, the round trip's median and p99, and the cores kept busy (the process's
// processor time over the run's, the clients' threads apart). No client repeats its parameters
// within the rate limit's second.
void LibraryTracks() {
  constexpr int kClients = 8, kPerClient = 1500;
  TrackLibrary tracks;
  Registry registry;
  registry.SetCommands(library::Commands(library::Library(*tracks.driver), nullptr));
  WSServer server({.registry = &registry});
  const std::uint16_t port = *server.Listen();
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<Client>(port));
  std::vector<std::vector<double>> millis(kClients);
  std::vector<double> client_cpu(kClients);
  const double cpu_before = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      const double thread_before = ThreadCpuSeconds();
      for (int i = 0; i < kPerClient; ++i) {
        // The first ten pages, each client through them in its own order.
        const int offset = (c * 131 + i * 7) % 1000;
        const std::string request = R"({"uuid":"t","cmd":"library.tracks","params":{"offset":)" +
                                    std::to_string(offset) + R"(,"limit":100}})";
        const auto sent = Clock::now();
        clients[c]->RoundTrip(request);
        millis[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      client_cpu[c] = ThreadCpuSeconds() - thread_before;
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_before;
  double clients_cpu = 0;
  for (double c : client_cpu) clients_cpu += c;
  std::vector<double> all;
  for (const auto& m : millis) all.insert(all.end(), m.begin(), m.end());
  std::sort(all.begin(), all.end());
  std::printf(
      "\n\"library.tracks\" (pages of 100 of 10,000 tracks), 8 clients: %.0f requests/s, round "
      "trip p50 %.2f ms, p99 %.2f ms; aim: at least 1,480 requests/s\n"
      "cores busy: %.1f of %u, the server's threads %.1f and the clients' %.1f; aim: at least "
      "6\n",
      kClients * kPerClient / seconds, all[all.size() / 2], all[all.size() * 99 / 100],
      cpu / seconds, std::thread::hardware_concurrency(), (cpu - clients_cpu) / seconds,
      clients_cpu / seconds);
}

// One client asks for 60 pages of every track (names of 40 characters) and reads none, as a
// broken or hostile client may: the server's resident memory before, at its peak while the
// client stays, and once the write time-out has closed it.
void SlowReader() {
  constexpr int kPages = 60;
  TrackLibrary tracks(40);
  Registry registry;
  registry.SetCommands(library::Commands(library::Library(*tracks.driver), nullptr));
  WSServer server({.registry = &registry, .write_timeout = std::chrono::seconds(5)});
  const std::uint16_t port = *server.Listen();
  std::size_t page_bytes = 0;
  {
    Client reader(port);
    reader.RoundTrip(R"({"uuid":"p","cmd":"library.tracks","params":{"limit":-1}})");
    page_bytes = reader.LastSize();
  }
  while (server.HasClient("bench")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the page's memory given back
  const double before = ResidentMiB();
  std::atomic<bool> done = false;
  double peak = before;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, ResidentMiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = Clock::now();
  {
    Client stuck(port);
    while (!server.HasClient("bench")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < kPages; ++i)
      stuck.Send(R"({"uuid":"s","cmd":"library.tracks","params":{"limit":-1,"offset":)" +
                 std::to_string(i) + "}}");
    // Until the write time-out ends it.
    while (server.HasClient("bench")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double closed_after = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  done = true;
  sampler.join();
  const double soon_after = ResidentMiB();
  // The database's connections idle since, with their page caches, closed.
  std::this_thread::sleep_for(std::chrono::seconds(31));
  std::printf(
      "\nA client asking for %d pages of %.1f MB (10,000 tracks, names of 40 characters) and "
      "reading none: resident %.1f MiB before, peak %.1f MiB, %.1f MiB 2 s after it was closed "
      "(%.1f s after its first request), %.1f MiB 33 s after; aim: peak under 400 MB\n",
      kPages, static_cast<double>(page_bytes) / 1e6, before, peak, soon_after, closed_after,
      ResidentMiB());
}

void Summary() {
  auto& f = Figures();
  std::printf(
      "\nRPC / bare echo: median %.2fx (%.1f vs %.1f us), p99 %.2fx (%.1f vs %.1f us), "
      "throughput %.2fx (%.0f vs %.0f requests/s); aim: at most 1.3x, 1.3x, at least 0.75x\n",
      f["rpc_median_us"] / f["echo_median_us"], f["rpc_median_us"], f["echo_median_us"],
      f["rpc_p99_us"] / f["echo_p99_us"], f["rpc_p99_us"], f["echo_p99_us"],
      f["rpc_requests_per_s"] / f["echo_requests_per_s"], f["rpc_requests_per_s"],
      f["echo_requests_per_s"]);
}

}  // namespace
}  // namespace pellar::rpc

int main(int argc, char** argv) {
  pellar::memory::MapLargeBlocksApart();  // as the program does
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  pellar::rpc::Summary();
  pellar::rpc::Burst();
  pellar::rpc::Soak();
  pellar::rpc::LibraryTracks();
  pellar::rpc::SlowReader();
  benchmark::Shutdown();
  return 0;
}
