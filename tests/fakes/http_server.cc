/*
 * An HTTP/1.1 test server on blocking Boost.Asio and Beast calls. One thread accepts connections
 * and starts a thread per connection; each connection thread may shake hands over TLS, then reads
 * requests in a loop, records them, checks the injected faults and writes the reply by hand. The
 * handler, faults, records and thread list live in Impl behind one mutex and are looked up per
 * request, so a test may change them while the server runs. Stop sets a flag, shuts every socket
 * down to wake blocked threads and joins them. ServeContent and ServeFiles are ready-made
 * handlers, and RefusingPort holds a bound port that does not listen.
 */
#include "fakes/http_server.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <set>
#include <thread>

#include "fakes/test_certificates.h"
#include "lib/thread/mutex.h"

namespace pellar::fakes {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// A linear scan, so with a repeated header the first one in arrival order wins; names of another
// length are skipped before the case-insensitive compare.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0)
      return value;
  return "";
}

// "/a/b?x=1" gives "/a/b"; with no '?', find gives npos and the whole target is kept.
std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

// State shared by the accept thread and every connection thread; each GUARDED_BY member is touched
// only with mutex held.
struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  uint16_t port = 0;
  std::thread accept_thread;

  mutable thread::Mutex mutex;
  thread::CondVar stopped_cv;  // wakes slow bodies at Stop
  bool stopping GUARDED_BY(mutex) = false;
  std::vector<std::thread> connections GUARDED_BY(mutex);
  std::set<int> open_fds GUARDED_BY(mutex);  // of live connections, shut down at Stop
  HttpHandler handler GUARDED_BY(mutex);
  std::vector<HttpFault> faults GUARDED_BY(mutex);
  std::vector<HttpRequest> received GUARDED_BY(mutex);
  bool keep_bodies = true;  // of the requests received; set before the server starts
  int accepted GUARDED_BY(mutex) = 0;

  // Runs on accept_thread until Stop shuts the acceptor down, which makes accept fail; stopping is
  // checked before the error so that this failure ends the loop instead of retrying.
  void AcceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // Taken before the socket is recorded, so either Stop finds this descriptor in open_fds and
      // shuts it down, or the loop sees stopping and drops the socket unserved.
      thread::MutexLock lock(mutex);
      if (stopping) return;
      if (ec) continue;
      // An answer's head and body may leave as two writes (two TLS records): the second must
      // not wait for the client's acknowledgement of the first.
      socket.set_option(tcp::no_delay(true), ec);
      ++accepted;
      // The thread is added under the same lock; Stop joins accept_thread before swapping out
      // connections, so no thread is added after the swap.
      open_fds.insert(socket.native_handle());
      connections.emplace_back(
          [this, s = std::move(socket)]() mutable { Connection(std::move(s)); });
    }
  }

  // The descriptor is read before the socket moves into the TLS stream; a failed handshake ends
  // the connection without serving it.
  void Connection(tcp::socket socket) {
    const int fd = socket.native_handle();
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) Serve(stream);
      // Called while the stream still owns the socket, which closes only when the stream leaves
      // this block.
      Forget(fd);
    } else {
      Serve(socket);
      Forget(fd);
    }
  }

  // Before the socket closes, so that Stop never shuts down a number reused by then.
  void Forget(int fd) {
    thread::MutexLock lock(mutex);
    open_fds.erase(fd);
  }

  // Returns a copy of the first fault whose matches accepts the request, or that has no matches. A
  // positive times counts down and the fault is erased at zero, so times 2 hits two requests; -1,
  // or 0, never counts down.
  std::optional<HttpFault> TakeFault(const HttpRequest& request) {
    thread::MutexLock lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->matches && !it->matches(request)) continue;
      HttpFault fault = *it;
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  // Waits `delay` unless the server stops first; false when it stops.
  bool Pause(std::chrono::milliseconds delay) {
    // The deadline is fixed once, so wake-ups do not lengthen the pause; the loop ends when
    // stopping is set or WaitUntil returns false.
    const auto until = std::chrono::steady_clock::now() + delay;
    thread::MutexLock lock(mutex);
    while (!stopping && stopped_cv.WaitUntil(mutex, until)) {
    }
    return !stopping;
  }

  template <class Stream>
  void Serve(Stream& stream) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Bodies up to 2^30 bytes (1 GiB) are read; a larger one fails the read and ends the
      // connection.
      parser.body_limit(1ull << 30);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      auto message = parser.release();
      HttpRequest request{.method = std::string(message.method_string()),
                          .target = std::string(message.target())};
      for (const auto& field : message)
        request.headers.emplace_back(field.name_string(), field.value());
      // Read before the body is moved out; it decides both Connection: close and whether the loop
      // goes on.
      const bool keep_alive = message.keep_alive();
      HttpHandler answer;
      {
        thread::MutexLock lock(mutex);
        // Without bodies the record is taken before the body joins the request: an upload's
        // megabytes are never copied.
        received.push_back(request);
        if (keep_bodies) received.back().body = message.body();
        // The handler is copied out so that it runs without the mutex held, and a slow handler
        // holds up no other connection.
        answer = handler;
      }
      request.body = std::move(message.body());
      // Faults are chosen after the request is recorded, so requests() also lists dropped and
      // frozen requests.
      std::optional<HttpFault> fault = TakeFault(request);
      // Returning closes the connection with nothing written.
      if (fault && fault->kind == HttpFault::Kind::kDrop) return;
      // Waits on stopped_cv, which Stop notifies after setting stopping, so the connection stays
      // silent until Stop.
      if (fault && fault->kind == HttpFault::Kind::kFreeze) {
        thread::MutexLock lock(mutex);
        while (!stopping) stopped_cv.Wait(mutex);
        return;
      }
      HttpReply reply;
      // kStatus replaces the handler, which does not run; with no handler set the answer is 404.
      if (fault && fault->kind == HttpFault::Kind::kStatus)
        reply = {fault->status, fault->headers, fault->body};
      else if (answer)
        reply = answer(request);
      else
        reply = {.status = 404, .body = "no handler"};
      // Unlike kFreeze, the handler has already run here, so whatever it records has happened even
      // though the client hears nothing.
      if (fault && fault->kind == HttpFault::Kind::kLoseAnswer) {
        thread::MutexLock lock(mutex);
        while (!stopping) stopped_cv.Wait(mutex);
        return;
      }

      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                         std::string(http::obsolete_reason(http::int_to_status(reply.status))) +
                         "\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      // An unsized reply has no Content-Length, so its end is known only when the connection
      // closes; Connection: close says so, and the loop returns below.
      if (!reply.unsized) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (!keep_alive || reply.unsized) head += "Connection: close\r\n";
      head += "\r\n";
      std::string_view body = reply.body;
      // An answer to HEAD still announces the full Content-Length of reply.body but sends no body
      // bytes.
      if (request.method == "HEAD") body = {};
      // The head announces the whole length, but only piece bytes follow before the return closes
      // the connection: a 100-byte body with piece 10 says Content-Length: 100 and sends 10 bytes.
      // Write errors are ignored, since the connection ends either way.
      if (fault && fault->kind == HttpFault::Kind::kCutBody) {
        asio::write(stream, asio::buffer(head), ec);
        asio::write(stream, asio::buffer(body.substr(0, fault->piece)), ec);
        return;
      }
      // A pause comes before each piece: a 25-byte body with piece 10 and delay 50 ms goes out as
      // 10, 10 and 5 bytes over about 150 ms. A Stop during a pause ends the connection at once.
      if (fault && fault->kind == HttpFault::Kind::kSlowBody) {
        asio::write(stream, asio::buffer(head), ec);
        for (size_t at = 0; at < body.size() && !ec; at += fault->piece) {
          if (!Pause(fault->delay)) return;
          asio::write(stream, asio::buffer(body.substr(at, fault->piece)), ec);
        }
      } else {
        // Head and body leave in one gather write.
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
        asio::write(stream, buffers, ec);
      }
      // Otherwise the next request on the same connection is read.
      if (ec || !keep_alive || reply.unsized) return;
    }
  }
};

// TLS and the listener are set up before the accept thread starts; on a failure the returned error
// drops the server, and its destructor's Stop finds no thread to join.
Result<std::unique_ptr<HttpServer>> HttpServer::Start(HttpServerOptions options) {
  std::unique_ptr<HttpServer> server(new HttpServer);
  server->impl_ = std::make_unique<Impl>();
  Impl& impl = *server->impl_;
  // Written before accept_thread exists, which is why keep_bodies needs no lock.
  impl.keep_bodies = options.keep_bodies;
  try {
    if (options.tls) {
      // Loading bad certificate or key material throws; the catch turns that into a failed start.
      const TestCertificates& certs = SharedTestCertificates();
      impl.tls.emplace(asio::ssl::context::tls_server);
      impl.tls->use_certificate_chain(asio::buffer(certs.server_pem));
      impl.tls->use_private_key(asio::buffer(certs.server_key_pem), asio::ssl::context::pem);
    }
  } catch (const std::exception& e) {
    return Fail(std::string("could not start the HTTP test server: ") + e.what());
  }
  // Port 0 lets the system choose; the port really bound is read back from local_endpoint below.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  boost::system::error_code ec;
  impl.acceptor.open(endpoint.protocol(), ec);
  // Its port can be taken again while this run's connections linger, as a start at the same
  // port does.
  if (!ec) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return Fail("could not listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                ec.message());
  impl.port = impl.acceptor.local_endpoint(ec).port();
  // Captures Impl by reference; Impl outlives the thread because Stop, run by the destructor at
  // the latest, joins it before impl_ is freed.
  impl.accept_thread = std::thread([&impl] { impl.AcceptLoop(); });
  return server;
}

HttpServer::~HttpServer() { Stop(); }

uint16_t HttpServer::port() const { return impl_->port; }
std::string HttpServer::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string HttpServer::url() const { return (impl_->tls ? "https://" : "http://") + host(); }

void HttpServer::Handle(HttpHandler handler) {
  thread::MutexLock lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void HttpServer::Inject(HttpFault fault) {
  thread::MutexLock lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void HttpServer::ClearFaults() {
  thread::MutexLock lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<HttpRequest> HttpServer::requests() const {
  thread::MutexLock lock(impl_->mutex);
  return impl_->received;
}

int HttpServer::connections_accepted() const {
  thread::MutexLock lock(impl_->mutex);
  return impl_->accepted;
}

// A second call returns at once through stopping. Blocked accepts and reads wake through shutdown;
// freezes and slow bodies wake through stopped_cv.
void HttpServer::Stop() {
  std::vector<std::thread> threads;
  {
    thread::MutexLock lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Shutting the sockets down wakes the threads blocked on them.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped_cv.NotifyAll();
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();  // not when it never listened
  {
    thread::MutexLock lock(impl_->mutex);
    // Swapped only after accept_thread is joined, so the list is complete; joining outside the
    // lock lets the finishing threads take the mutex in Forget.
    threads.swap(impl_->connections);
  }
  for (auto& t : threads) t.join();
  boost::system::error_code ec;
  // Closed only after every thread is joined.
  impl_->acceptor.close(ec);
}

HttpReply ServeContent(const HttpRequest& request, std::string_view content,
                       std::string content_type) {
  HttpReply reply{
      .headers = {{"Content-Type", std::move(content_type)}, {"Accept-Ranges", "bytes"}}};
  const std::string range = request.Header("Range");
  const int64_t size = static_cast<int64_t>(content.size());
  // With no Range header, or one not starting "bytes=", the whole content goes out with 200.
  if (!range.starts_with("bytes=")) {
    reply.body = content;
    return reply;
  }
  int64_t first = 0, last = size - 1;
  const std::string bytes = range.substr(6);
  const size_t dash = bytes.find('-');
  try {
    // A start that is not a number makes stoll throw, and the answer is 400 without Accept-Ranges.
    // The end is parsed only when text follows the dash.
    first = std::stoll(bytes.substr(0, dash));
    if (dash != std::string::npos && dash + 1 < bytes.size())
      last = std::min<int64_t>(last, std::stoll(bytes.substr(dash + 1)));
  } catch (const std::exception&) {
    return {.status = 400, .body = "bad range"};
  }
  // With empty content size is 0 and last is -1, so every range ends here with 416.
  if (first >= size || first > last) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  reply.status = 206;
  reply.headers.emplace_back(
      "Content-Range",
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  // last - first + 1 is at least 1 here, since first <= last.
  reply.body = content.substr(first, last - first + 1);
  return reply;
}

// The map is moved into the handler, so the caller's later changes don't reach it; the lookup uses
// Path, so a query string is ignored, and replies carry the default application/octet-stream.
HttpHandler ServeFiles(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const HttpRequest& request) {
    auto file = files.find(request.Path());
    if (file == files.end()) return HttpReply{.status = 404, .body = "no such file"};
    return ServeContent(request, file->second);
  };
}

// Binds the loopback address at port 0, so the system picks a free port, which getsockname reads
// back; the socket never listens, so connections to it are refused while it stays bound.
Result<RefusingPort> RefusingPort::Open() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("could not open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return Fail("could not bind a socket");
  }
  return RefusingPort(fd, ntohs(address.sin_port));
}

// The moved-from object gets fd -1, so only one destructor closes the socket.
RefusingPort::RefusingPort(RefusingPort&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace pellar::fakes
