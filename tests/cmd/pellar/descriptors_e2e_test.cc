// The real executable short of descriptors: connections held past what it can take neither
// make it spin nor flood its log, and once they are let go both servers answer again.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

// The CPU time `pid` has used so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skipped;
  for (int i = 3; i < 14; ++i) fields >> skipped;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(DescriptorsE2ETest, HeldConnectionsPastTheLimitNeitherSpinNorFloodTheLog) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pellar.LimitDescriptors(64);
  const pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  EXPECT_EQ(GetRootStatus(shell->web_port, 10s), "HTTP/1.1 200 OK");
  EXPECT_TRUE(WebSocketAnswers(*shell, 10s));

  const auto held_from = std::chrono::steady_clock::now();
  {
    std::vector<std::unique_ptr<HeldConnection>> held;
    for (int i = 0; i < 80; ++i) {
      for (uint16_t port : {shell->web_port, shell->ws_port}) {
        held.push_back(std::make_unique<HeldConnection>(port));
        ASSERT_TRUE(held.back()->connected()) << i;
      }
    }
    // What it takes of them it has taken after a moment; then it waits, using no CPU.
    std::this_thread::sleep_for(300ms);
    const double cpu = CpuSeconds(pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    const double used = CpuSeconds(pid) - cpu;
    const std::chrono::duration<double> held_for = std::chrono::steady_clock::now() - from;
    EXPECT_LT(used, 0.2 * held_for.count()) << "CPU seconds while held";
  }
  // Let go: both answer again at once.
  EXPECT_EQ(GetRootStatus(shell->web_port, 5s), "HTTP/1.1 200 OK");
  EXPECT_TRUE(WebSocketAnswers(*shell, 5s));
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - held_from;

  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  // Each server logs an accept error at most once a second.
  const std::string log = PellarProcess::ReadAll(pellar.data_dir() / "logs/app.log");
  EXPECT_LE(CountOf(log, "accept error"), 2 * (static_cast<size_t>(seconds.count()) + 2)) << log;
}

}  // namespace
}  // namespace pellar
