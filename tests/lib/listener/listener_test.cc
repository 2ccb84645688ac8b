#include "lib/listener/listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::listener {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using testing::Eventually;

int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

void LimitDescriptors(int count) {
  rlimit limit{static_cast<rlim_t>(count), static_cast<rlim_t>(count)};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(20);
}

// A socket connected to 127.0.0.1:port; -1 when none could be made.
int Connect(uint16_t port, int fd = -1) {
  if (fd < 0) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed `fd` within the tests' patience, without sending anything.
bool ClosedByServer(int fd) {
  timeval tv{pellar::testing::kPatience.count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// What the listener has accepted, each connection with its slot.
struct Accepted {
  void Take(tcp::socket socket, Slot slot) {
    thread::MutexLock lock(mutex);
    sockets.push_back(std::move(socket));
    slots.push_back(std::move(slot));
  }
  size_t Count() {
    thread::MutexLock lock(mutex);
    return slots.size();
  }
  // Closes the first connection and gives its slot back.
  void EndFirst() {
    thread::MutexLock lock(mutex);
    sockets.front().close();
    sockets.erase(sockets.begin());
    slots.erase(slots.begin());
  }
  thread::Mutex mutex;
  std::vector<tcp::socket> sockets GUARDED_BY(mutex);
  std::vector<Slot> slots GUARDED_BY(mutex);
};

// Run in a child process (re-executed, so no thread of this one is copied) whose descriptor
// limit the test sets.
class ListenerDescriptorsTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The default cap is a quarter of the descriptors free under the limit: connections past it
// wait, unaccepted and holding no descriptor of the server's, until one ends.
TEST_F(ListenerDescriptorsTest, TheCapIsAQuarterOfTheFreeDescriptors) {
  auto child = [] {
    LimitDescriptors(OpenDescriptors() + 40);
    event_loop::EventLoop loop({.threads = 1});
    auto listener = Listener::Listen(loop, 0, {.name = "test"});
    if (!listener) _exit(10);
    const size_t cap = (*listener)->max_connections();
    if (cap < 40 / 4 - 2 || cap > 40 / 4) _exit(11);  // the loop's own took a few
    Accepted accepted;
    (*listener)->Serve([&](tcp::socket socket, event_loop::Strand, Slot slot) {
      accepted.Take(std::move(socket), std::move(slot));
    });
    std::vector<int> clients;
    for (size_t i = 0; i < cap + 2; ++i) clients.push_back(Connect((*listener)->port()));
    if (!Eventually([&] { return accepted.Count() == cap; })) _exit(12);
    std::this_thread::sleep_for(100ms);
    if (accepted.Count() != cap) _exit(13);  // the two past the cap wait
    accepted.EndFirst();
    if (!Eventually([&] { return accepted.Count() == cap; }) || accepted.Count() != cap) _exit(14);
    accepted.EndFirst();
    accepted.EndFirst();
    if (!Eventually([&] { return accepted.Count() == cap - 1; })) _exit(15);  // the last taken
    (*listener)->Close();
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// With the descriptor table full, each waiting connection is closed at once with the reserve's
// descriptor (no retry loop: one failed accept each), one line is logged for the lot, and once
// descriptors are free the listener accepts again.
TEST_F(ListenerDescriptorsTest, OutOfDescriptorsAWaitingConnectionIsClosedAndLoggedOnce) {
  auto child = [] {
    const int log = ::memfd_create("log", 0);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) _exit(10);
    event_loop::EventLoop loop({.threads = 1});
    auto listener = Listener::Listen(loop, 0, {.name = "test", .log_every = 1h});
    if (!listener) _exit(11);
    Accepted accepted;
    std::atomic<int> errors = 0;
    (*listener)->Serve([&](tcp::socket socket, event_loop::Strand,
                           Slot slot) { accepted.Take(std::move(socket), std::move(slot)); },
                       [&](const std::string&) { ++errors; });
    // The sanitizers check each dynamic type once, with a pipe: the paths below are met while
    // descriptors are still free.
    const int warm = Connect((*listener)->port());
    if (!Eventually([&] { return accepted.Count() == 1; })) _exit(12);
    accepted.EndFirst();
    ::close(warm);
    (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
    log::Error("ready");
    log::Flush();

    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    LimitDescriptors(OpenDescriptors() + 4);
    std::vector<int> filling;
    for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;) filling.push_back(fd);
    if (errno != EMFILE) _exit(13);
    for (int fd : clients)
      if (Connect((*listener)->port(), fd) < 0 || !ClosedByServer(fd)) _exit(14);
    // The failure is told of beside the close: wait for each, then a while for a retry.
    if (!Eventually([&] { return errors >= 3; })) _exit(15);
    std::this_thread::sleep_for(100ms);
    if (errors != 3) _exit(15);  // one failed accept each, no retries
    if (accepted.Count() != 0) _exit(16);

    for (int fd : filling) ::close(fd);
    const int later = Connect((*listener)->port());
    if (later < 0 || !Eventually([&] { return accepted.Count() == 1; })) _exit(17);
    (*listener)->Close();

    log::Flush();
    std::string text(4096, '\0');
    text.resize(
        static_cast<size_t>(std::max<ssize_t>(0, ::pread(log, text.data(), text.size(), 0))));
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("test accept error", at)) != std::string::npos; ++at)
      ++lines;
    if (lines != 1 || text.find("Too many open files") == std::string::npos) _exit(18);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pellar::listener
