// The interface shell: started by Pellar beside its executable as "electron.exe" with two
// arguments, the application folder and "web address|WebSocket address|debug". It connects
// to the WebSocket as the client "main" and closes itself when told "app.exit();". On a
// desktop it opens the web interface in the user's browser; without one it prints the
// address. It then waits until it is told to exit or is interrupted.
//
// For tests: PELLAR_SHELL_RECORD names a file to which the shell appends one JSON line
// {"pid", "args", "started_us"} once it is connected (no browser is opened then; "started_us"
// is the monotonic clock's reading, in microseconds, as its main began), and
// PELLAR_SHELL_EXIT_CODE is the code it ends with when interrupted (default 0).

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

extern "C" char** environ;

struct Addresses {
  std::string web, ws;
  bool debug = false;
};

bool ParseAddresses(const std::string& text, Addresses& out) {
  auto first = text.find('|');
  auto second = text.find('|', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  out.web = text.substr(0, first);
  out.ws = text.substr(first + 1, second - first - 1);
  out.debug = text.substr(second + 1) == "true";
  return !out.web.empty() && !out.ws.empty();
}

bool SplitHostPort(const std::string& address, std::string& host, std::string& port) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  return true;
}

// Connects as "main", retrying for a few seconds while Pellar's listener comes up.
bool Connect(asio::io_context& io, websocket::stream<tcp::socket>& ws, const std::string& addr) {
  std::string host, port;
  if (!SplitHostPort(addr, host, port)) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    beast::error_code ec;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, port, ec);
    if (!ec) asio::connect(ws.next_layer(), endpoints, ec);
    if (!ec) ws.handshake(addr, "/?id=main", ec);
    if (!ec) return true;
    beast::error_code ignored;
    ws.next_layer().close(ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Reads until Pellar says "app.exit();" (then raises SIGUSR1) or the connection ends.
void ReadMessages(websocket::stream<tcp::socket>& ws) {
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return;
    auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (message.is_object() && message.value("data", nlohmann::json()) == "app.exit();") {
      ::kill(::getpid(), SIGUSR1);
      return;
    }
  }
}

void OpenInBrowser(const std::string& url) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    std::cerr << "could not open a browser; open " << url << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  Addresses addresses;
  if (argc < 3 || !ParseAddresses(argv[2], addresses)) {
    std::cerr << "usage: " << argv[0] << " APP_FOLDER 'WEB_ADDR|WS_ADDR|DEBUG'\n";
    return 2;
  }
  // Signals are taken by sigwait below, never by a default action.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  if (!Connect(io, ws, addresses.ws)) {
    std::cerr << "could not connect to Pellar at " << addresses.ws << "\n";
    return 1;
  }
  std::thread reader([&ws] { ReadMessages(ws); });

  const std::string url = "http://" + addresses.web + "/?ws=" + addresses.ws;
  const char* record = std::getenv("PELLAR_SHELL_RECORD");
  if (record && *record) {
    const auto started_us =
        std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch());
    nlohmann::json line = {{"pid", ::getpid()},
                           {"args", std::vector<std::string>(argv, argv + argc)},
                           {"started_us", started_us.count()}};
    std::ofstream(record, std::ios::app) << line.dump() << std::endl;
  } else if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) {
    OpenInBrowser(url);
  } else {
    std::cout << "Pellar is running. Open " << url << " in a browser; press Ctrl+C to stop."
              << std::endl;
  }

  int signal = 0;
  sigwait(&signals, &signal);
  int code = 0;
  if (signal != SIGUSR1) {
    if (const char* text = std::getenv("PELLAR_SHELL_EXIT_CODE")) code = std::atoi(text);
  }
  beast::error_code ignored;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  reader.join();
  return code;
}
