#include "lib/listener/listener.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lib/log/log.h"

namespace pellar::listener {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

void CloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

int OpenReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

std::size_t DefaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  std::size_t open = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++open;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  return std::max<std::size_t>(1, (soft > open ? soft - open : 0) / 4);
}

// On the strand, but for the constants.
struct State : std::enable_shared_from_this<State> {
  State(event_loop::EventLoop& l, Options o)
      : loop(l),
        io(l.shared_context()),
        options(std::move(o)),
        max_connections(options.max_connections ? options.max_connections
                                                : DefaultMaxConnections()),
        strand(l.MakeStrand()),
        acceptor(strand),
        retry(strand) {}
  ~State() {
    if (reserve >= 0) ::close(reserve);
  }

  // Waits for a connection to take, unless stopped, not served or at the cap.
  void Accept();
  // Accepts what waits, then waits again.
  void TakeWaiting();
  // Waits `options.retry` before accepting again.
  void Pause(const std::string& error, bool reported = false);
  // Accepts the first waiting connection with the reserve's descriptor and closes it; false
  // when there is no reserve to let go or the accept failed still.
  bool Shed();
  void Report(const std::string& error);

  event_loop::EventLoop& loop;
  const std::shared_ptr<asio::io_context> io;  // outlives the strand and the acceptor below
  const Options options;
  const std::size_t max_connections;
  const event_loop::Strand strand;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  Listener::Accepted accepted;
  std::function<void(const std::string&)> on_error;
  int reserve = -1;
  std::size_t open = 0;    // slots held
  bool accepting = false;  // an accept is pending, or its retry
  bool stopped = false;
  Clock::time_point last_logged{};
  std::size_t unlogged = 0;  // errors since the last logged one
};

void Slot::Release() {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  const event_loop::Strand strand = state->strand;  // before the handler takes the state
  asio::dispatch(strand, [state = std::move(state)] {
    --state->open;
    state->Accept();
  });
}

void State::Accept() {
  if (stopped || accepting || !accepted || open >= max_connections) return;
  if (reserve < 0) reserve = OpenReserve();  // let go for a shed connection, or never had
  // Waits for a connection before accepting: with the table full an accept fails whether
  // one waits or not, so trying it at once would spin.
  accepting = true;
  acceptor.async_wait(tcp::acceptor::wait_read,
                      [self = shared_from_this()](boost::system::error_code ec) {
                        self->accepting = false;
                        if (self->stopped) return;
                        if (ec) return self->Pause(ec.message());
                        self->TakeWaiting();
                      });
}

void State::TakeWaiting() {
  // A few at a time, so that the strand's other work is not held up by a crowd.
  for (int taken = 0; taken < 16 && !stopped && open < max_connections; ++taken) {
    // Taken by hand: nothing is made for a connection that could not be accepted.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;     // none waits
      if (error == ECONNABORTED || error == EINTR) continue;  // gone before it was taken
      const std::string message = std::strerror(error);
      Report(message);
      // Out of descriptors: the waiting connection is taken with the reserve's and closed,
      // so that it is not reported ready again and again; the next waits for readiness, as
      // with the table full even an accept with nothing waiting fails.
      if ((error == EMFILE || error == ENFILE) && Shed()) break;
      return Pause(message, /*reported=*/true);
    }
    auto connection_strand = loop.MakeStrand();
    boost::system::error_code ec;
    tcp::socket socket(connection_strand);
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    ++open;
    accepted(std::move(socket), connection_strand, Slot(shared_from_this()));
  }
  Accept();
}

void State::Pause(const std::string& error, bool reported) {
  if (!reported) Report(error);
  accepting = true;
  retry.expires_after(options.retry);
  retry.async_wait([self = shared_from_this()](boost::system::error_code wait) {
    self->accepting = false;
    if (!wait) self->Accept();
  });
}

bool State::Shed() {
  if (reserve < 0) return false;
  ::close(reserve);
  reserve = -1;
  const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  const bool none_waits = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (fd >= 0) ::close(fd);
  reserve = OpenReserve();
  return fd >= 0 || none_waits;
}

void State::Report(const std::string& error) {
  if (on_error) on_error(error);
  const auto now = Clock::now();
  if (last_logged != Clock::time_point{} && now - last_logged < options.log_every) {
    ++unlogged;
    return;
  }
  if (unlogged > 0) {
    log::Error(options.name + " accept error", {{"error", error}, {"repeated", unlogged}});
  } else {
    log::Error(options.name + " accept error", {{"error", error}});
  }
  last_logged = now;
  unlogged = 0;
}

Result<std::unique_ptr<Listener>> Listener::Listen(event_loop::EventLoop& loop, uint16_t port,
                                                   Options options) {
  auto state = std::make_shared<State>(loop, std::move(options));
  Status listening;
  event_loop::EventLoop::RunAndWait(state->strand, [&] {
    tcp::acceptor& acceptor = state->acceptor;
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) CloseOnExec(acceptor.native_handle());
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.non_blocking(true, ec);  // an accept by hand must not wait
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      listening = Fail("listen tcp 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
      state->stopped = true;
      return;
    }
    state->reserve = OpenReserve();
  });
  if (!listening) return Fail(listening.error());
  const uint16_t bound = state->acceptor.local_endpoint().port();
  return std::unique_ptr<Listener>(new Listener(std::move(state), bound));
}

Listener::Listener(std::shared_ptr<State> state, uint16_t port)
    : state_(std::move(state)), port_(port) {}

Listener::~Listener() { Close(); }

void Listener::Serve(Accepted accepted, std::function<void(const std::string&)> on_error) {
  event_loop::EventLoop::RunAndWait(state_->strand, [&] {
    state_->accepted = std::move(accepted);
    state_->on_error = std::move(on_error);
    state_->Accept();
  });
}

std::size_t Listener::max_connections() const { return state_->max_connections; }

void Listener::Close() {
  if (closed_) return;
  closed_ = true;
  event_loop::EventLoop::RunAndWait(state_->strand, [state = state_.get()] {
    state->stopped = true;
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    state->retry.cancel();
    state->accepted = nullptr;  // what they hold may go with the server
    state->on_error = nullptr;
  });
}

}  // namespace pellar::listener
