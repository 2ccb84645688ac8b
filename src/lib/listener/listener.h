#pragma once
// The accept loop of every local server (the file server, the WebSocket server, the sign-in's
// callback server): a TCP listener on 127.0.0.1 served on an event loop. It keeps the process
// answering when descriptors run short:
// - at most `max_connections` accepted connections are open at once, by default a quarter of
//   the descriptors the process has free as it starts listening (its limit less those open),
//   so that three servers leave room for everything else; more wait in the listen queue
//   until one ends;
// - one descriptor is kept in reserve: when the table is full anyway, the reserve is let go to
//   accept the waiting connection and close it at once, so the listener neither spins on a
//   connection it cannot take nor leaves its peer hanging, and it is taken again at once;
// - an accept error is logged at most once per `log_every`, with how many came meanwhile.
//
//   auto listener = listener::Listener::Listen(loop, 0, {.name = "file server"});
//   (*listener)->Serve([](tcp::socket s, event_loop::Strand strand, listener::Slot slot) {
//     ... the connection keeps `slot` until its socket is closed
//   });

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "lib/errors/error.h"
#include "lib/event_loop/event_loop.h"

namespace pellar::listener {

struct Options {
  // Names the server in the log: "<name> accept error".
  std::string name = "server";
  // Open connections at most; 0: DefaultMaxConnections().
  std::size_t max_connections = 0;
  // The pause before accepting again after an error the reserve cannot mend (no memory, no
  // reserve to let go).
  std::chrono::milliseconds retry{100};
  // The least time between two logged accept errors.
  std::chrono::milliseconds log_every{1000};
};

// A quarter of the descriptors free now (the soft limit less those open), at least one.
std::size_t DefaultMaxConnections();

struct State;  // the acceptor, the count of open connections and the reserve

// An accepted connection's place under the cap, given back by Release or when the slot goes:
// the connection holds it until its socket is closed.
class Slot {
 public:
  Slot() = default;
  explicit Slot(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Slot(Slot&&) noexcept = default;
  Slot& operator=(Slot&& other) noexcept {
    Release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Slot() { Release(); }
  void Release();

 private:
  std::shared_ptr<State> state_;
};

class Listener {
 public:
  // An accepted socket, served on `strand`, and its slot.
  using Accepted =
      std::function<void(boost::asio::ip::tcp::socket socket, event_loop::Strand strand, Slot)>;

  // Listens on 127.0.0.1:`port` (0: a port chosen by the system) on `loop`, which must
  // outlive the listener; the listening socket and the accepted ones are not inherited by
  // child processes.
  static Result<std::unique_ptr<Listener>> Listen(event_loop::EventLoop& loop, uint16_t port,
                                                  Options options);
  // Closes.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Starts accepting; `accepted` runs on the listener's strand, and so does `on_error`, when
  // given, told of every failed accept, logged or not.
  void Serve(Accepted accepted, std::function<void(const std::string&)> on_error = nullptr);
  uint16_t port() const { return port_; }
  // The cap in force.
  std::size_t max_connections() const;
  // Stops accepting; open connections keep their slots until they end. Waits for a handler
  // under way.
  void Close();

 private:
  explicit Listener(std::shared_ptr<State> state, uint16_t port);

  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
  bool closed_ = false;
};

}  // namespace pellar::listener
