// The real executable short of descriptors: connections held past what it can take neither
// make it spin nor flood its log, and once they are let go both servers answer again.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rpc/ws_client.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using namespace std::chrono_literals;
using testing::PellarProcess;

// A connection to 127.0.0.1:port that sends nothing; closed when it goes.
class HeldConnection {
 public:
  explicit HeldConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~HeldConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  int fd() const { return fd_; }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

// The status line of GET / on 127.0.0.1:port, waiting at most `timeout` for it; "" when none
// came.
std::string GetRootStatus(uint16_t port, std::chrono::milliseconds timeout) {
  HeldConnection connection(port);
  if (!connection.connected()) return "";
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(connection.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return "";
  std::string answer;
  char chunk[512];
  while (answer.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(connection.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  return answer.substr(0, answer.find("\r\n"));
}

// Whether the interface's WebSocket takes a connection and answers "app.info" within
// `timeout`.
bool WebSocketAnswers(const testing::ShellStart& shell, std::chrono::milliseconds timeout) {
  auto ws = rpc::testing::WsClient::Connect(
      shell.ws_port, {.id = "app", .origin = "http://" + shell.web, .timeout = timeout});
  if (!ws || !(*ws)->Send(R"({"uuid":"1","cmd":"app.info"})")) return false;
  for (;;) {
    auto text = (*ws)->Read();
    if (!text) return false;
    if (text->find(R"("uuid":"1")") != std::string::npos)
      return text->find(R"("error")") == std::string::npos;
  }
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The accepts that failed, as the log tells them: each "accept error" line stands for itself
// and for the failures it counts as "repeated=N" (those it did not log on their own).
size_t FailedAccepts(const std::string& log) {
  size_t n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("accept error") == std::string::npos) continue;
    ++n;
    if (auto at = line.find(" repeated="); at != std::string::npos)
      n += std::strtoull(line.c_str() + at + 10, nullptr, 10);
  }
  return n;
}

TEST(DescriptorsE2ETest, HeldConnectionsPastTheLimitNeitherSpinNorFloodTheLog) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pellar.LimitDescriptors(64);
  const pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  EXPECT_EQ(GetRootStatus(shell->web_port, testing::kPatience), "HTTP/1.1 200 OK");
  EXPECT_TRUE(WebSocketAnswers(*shell, testing::kPatience));

  const auto held_from = std::chrono::steady_clock::now();
  {
    std::vector<std::unique_ptr<HeldConnection>> held;
    for (int i = 0; i < 80; ++i) {
      for (uint16_t port : {shell->web_port, shell->ws_port}) {
        held.push_back(std::make_unique<HeldConnection>(port));
        ASSERT_TRUE(held.back()->connected()) << i;
      }
    }
    // While they are held it waits: a listener that tried the waiting connections over and
    // over would fail an accept each time, which the log counts (below).
    std::this_thread::sleep_for(1500ms);
  }
  // Let go: both answer again.
  EXPECT_EQ(GetRootStatus(shell->web_port, testing::kPatience), "HTTP/1.1 200 OK");
  EXPECT_TRUE(WebSocketAnswers(*shell, testing::kPatience));
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - held_from;

  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  // Each server logs an accept error at most once a second, and after a failed accept tries
  // again only once a pause (100 ms) is over or a connection has ended: what it did is counted,
  // not the processor time it took, which a loaded machine gives out as it pleases.
  const std::string log = PellarProcess::ReadAll(pellar.data_dir() / "logs/app.log");
  const auto whole_seconds = static_cast<size_t>(seconds.count()) + 2;
  EXPECT_LE(CountOf(log, "accept error"), 2 * whole_seconds) << log;
  EXPECT_LE(FailedAccepts(log), 2 * (10 * whole_seconds + 160)) << log;
}

}  // namespace
}  // namespace pellar
