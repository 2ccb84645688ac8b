#pragma once
// The local WebSocket channel to the interface. Each connection is a client named by the
// query key "id" ("app" the web interface, "main" the shell). Text requests {uuid, cmd,
// params} of at most 10240 bytes run through the command registry, several at a time on the
// event loop's threads (a request that waits on a service takes a thread of its own, so it
// holds up neither the sockets nor the other requests), and a request with a uuid is answered
// on its connection; a client with many requests unanswered, or with a few replies or some MiB
// waiting to be written, is not read until some are done. A client that has gone has its
// requests cancelled (Cmd::context) and no reply built. Messages sent to a client id that is not
// connected are held until a client with that id connects.
//
// Start-up:  auto& server = rpc::NewWSServer("http://" + web_address, &loop);
//            auto port = server.Listen();      // 127.0.0.1, a port chosen by the system
//            ... server.Stop();
// Anyone:    rpc::WSServerInstance().SendMessage("main", "", "", "app.exit();", "");

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.h"
#include "rpc/message.h"
#include "rpc/rate_limiter.h"
#include "rpc/registry.h"

namespace pellar::event_loop {
class EventLoop;
}

namespace pellar::rpc {

class ServerState;  // the listener, connections and hub, behind WSServer

struct ServerOptions {
  // A handshake is accepted when its "Origin" is empty or exactly this ("http://host:port").
  std::string allowed_origin;
  // Where requests run; the process-wide registry when null.
  Registry* registry = nullptr;
  std::size_t read_limit = 10240;  // bytes per message; a longer one closes with 1009
  std::chrono::milliseconds rate_window{1000};
  // The time the rate limit reads (a test's own clock in tests).
  std::function<RateLimiter::Clock::time_point()> rate_clock = &RateLimiter::Clock::now;
  std::chrono::milliseconds write_timeout{30000};
  std::chrono::milliseconds handshake_timeout{30000};
  // Open connections at most (more wait in the listen queue); 0: a quarter of the
  // descriptors free as it starts listening.
  std::size_t max_connections = 0;
  // Where connections are served and requests run; a loop of the server's own when null. It
  // must outlive the server.
  event_loop::EventLoop* loop = nullptr;
  // For a loop of the server's own: the requests that work at once (0: one per hardware
  // thread, at least 4), the threads in all, and when a request that sleeps counts as waiting
  // and gives its place to the next (see event_loop.h).
  std::size_t workers = 0;
  std::size_t max_threads = 256;
  std::chrono::milliseconds waiting_after{50};
  // Requests of one connection read and not yet answered (or, without a uuid, not yet run);
  // at this many the server stops reading that connection until one is done. Above a page of
  // 100 rows: the interface asks for the artwork of a whole page at once.
  std::size_t max_in_flight = 128;
  // What waits to be written to one connection, replies and pushes, the one being written
  // included: at this many messages (at least 1) or bytes, whichever comes first, the
  // connection's further requests are neither read nor started until it drains, so a client
  // that asks for large pages and does not read them holds a few of them, not every one.
  std::size_t max_waiting_messages = 4;
  std::size_t max_waiting_bytes = 16 << 20;
};

class WSServer {
 public:
  explicit WSServer(ServerOptions options = {});
  // Stops serving, waiting for running requests to end.
  ~WSServer();
  WSServer(const WSServer&) = delete;
  WSServer& operator=(const WSServer&) = delete;

  // Serves on 127.0.0.1:`port` (0: chosen by the system) on the event loop; the port.
  Result<std::uint16_t> Listen(std::uint16_t port = 0);
  // The listening port; 0 before Listen.
  std::uint16_t port() const;
  // Closes the listener and every connection. Messages sent afterwards are held.
  void Stop();

  // Encodes {uuid, cmd, data, error} (see Encode) and hands it to Send.
  void SendMessage(std::string_view client_id, std::string_view uuid, std::string_view cmd,
                   const Data& data, std::string_view error);
  // Queues an encoded message for the client with this id and returns at once, so a slow or
  // gone client never holds up the sender; held until such a client connects.
  void Send(std::string_view client_id, std::string message);
  // Whether a client with this id is connected.
  bool HasClient(std::string_view client_id) const;

 private:
  friend WSServer& NewWSServer(std::string allowed_origin, event_loop::EventLoop* loop,
                               std::chrono::milliseconds rate_window);
  std::shared_ptr<ServerState> impl_;
};

// The process-wide server. Before NewWSServer it only holds messages; it lives until exit.
WSServer& WSServerInstance();
// Sets the process-wide server's allowed origin, event loop (null: its own) and rate window the
// first time it is called (before Listen) and returns the server.
WSServer& NewWSServer(std::string allowed_origin, event_loop::EventLoop* loop = nullptr,
                      std::chrono::milliseconds rate_window = std::chrono::seconds(1));

}  // namespace pellar::rpc
