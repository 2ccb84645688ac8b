/*
 * Runs Chromium headless with --remote-debugging-pipe and speaks DevTools JSON to it over two
 * pipes, each message ended by a NUL byte. Call writes one command with a fresh id. It then reads
 * messages through ReadMessage, which buffers partial reads in pending_, until the answer carrying
 * that id comes back. Open makes a tab and attaches to it in flattened mode, and the session id it
 * returns lets Evaluate run script in that tab. Close asks the browser to quit and reaps it;
 * otherwise the destructor kills it.
 */
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace pellar::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Slow starts under the sanitizers and a busy machine: generous, as nothing waits it out.
constexpr auto kCallTimeout = std::chrono::seconds(60);

}  // namespace

HeadlessBrowser::HeadlessBrowser(const std::filesystem::path& profile) {
  // Chromium reads commands from its descriptor 3 and writes answers to 4.
  int commands[2], answers[2];
  // On failure pid_ stays -1, so Open, Evaluate and Close all fail at once and the error keeps
  // this text.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    error_ = "could not make the DevTools pipes";
    return;
  }
  std::vector<std::string> args = {"/usr/bin/chromium",
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile.string(),
                                   "about:blank"};
  // argv is built before the fork, so the child never allocates.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The pipes' own ends may be descriptors 3 and 4: copied above them first. dup2 leaves
    // its copy open across exec. Only async-signal-safe calls in this forked child.
    int in = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 5),
        out = ::fcntl(answers[1], F_DUPFD_CLOEXEC, 5);
    ::dup2(in, 3);
    ::dup2(out, 4);
    // The browser's own output is discarded so it does not mix with the test's.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  // The parent keeps only the write end of the commands pipe and the read end of the answers pipe.
  // With the child's ends closed here, a read returns end of file once Chromium exits.
  to_browser_ = commands[1];
  from_browser_ = answers[0];
  // A failed fork leaves pid_ negative, and the stored pipe ends are still closed by the
  // destructor.
  if (pid_ < 0) error_ = "could not start chromium";
}

HeadlessBrowser::~HeadlessBrowser() {
  // A browser already reaped by Close has pid_ set to -1, so it is not killed twice.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
}

// Gives the next NUL-terminated message and keeps the rest for later. For example, pending_
// holding "{a}\0{b" yields "{a}" and leaves "{b" until more bytes arrive.
bool HeadlessBrowser::ReadMessage(std::string& message, Clock::time_point deadline) {
  for (;;) {
    if (size_t end = pending_.find('\0'); end != std::string::npos) {
      message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    // The time left is recomputed on every pass, so the deadline holds across several short reads.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      error_ = "no answer from chromium in time";
      return false;
    }
    pollfd readable{.fd = from_browser_, .events = POLLIN, .revents = 0};
    // A poll time-out or interruption goes back around, where the deadline check ends the wait.
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    // A read of 0 bytes means Chromium closed its end, usually because it exited.
    ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
    if (n <= 0) {
      error_ = "chromium closed its DevTools pipe";
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<json> HeadlessBrowser::Call(const std::string& method, json params,
                                          const std::string& session) {
  if (pid_ <= 0) return std::nullopt;
  // Ids start at 1 and only grow, so each answer can be matched to its command.
  int id = next_id_++;
  json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  // With a session id, the command goes to the attached tab instead of to the browser itself.
  if (!session.empty()) command["sessionId"] = session;
  std::string text = command.dump();
  // The pipe protocol ends each message with a NUL byte, which ReadMessage splits on.
  text.push_back('\0');
  // The loop handles partial writes until the whole message is sent.
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = ::write(to_browser_, text.data() + sent, text.size() - sent);
    if (n <= 0) {
      error_ = "could not write to chromium";
      return std::nullopt;
    }
    sent += static_cast<size_t>(n);
  }
  auto deadline = Clock::now() + kCallTimeout;
  for (std::string message; ReadMessage(message, deadline);) {
    json answer = json::parse(message, nullptr, false);
    // Events carry no id, so value("id", 0) gives 0. That never equals an issued id, so events are
    // skipped.
    if (!answer.is_object() || answer.value("id", 0) != id) continue;  // an event
    if (answer.contains("error")) {
      error_ = method + ": " + answer["error"].dump();
      return std::nullopt;
    }
    // An answer with no result counts as success with an empty object.
    return answer.value("result", json::object());
  }
  return std::nullopt;
}

std::optional<std::string> HeadlessBrowser::Open(const std::string& url) {
  // Flatten makes DevTools give a session id that later commands carry in their own sessionId
  // field.
  auto target = Call("Target.createTarget", {{"url", url}});
  if (!target || !(*target)["targetId"].is_string()) return std::nullopt;
  auto attached =
      Call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
  if (!attached || !(*attached)["sessionId"].is_string()) return std::nullopt;
  return (*attached)["sessionId"].get<std::string>();
}

std::string HeadlessBrowser::Evaluate(const std::string& session, const std::string& expression) {
  auto result =
      Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
  if (!result) return "";
  const json& value = (*result)["result"]["value"];
  return value.is_string() ? value.get<std::string>() : "";
}

bool HeadlessBrowser::Close() {
  if (pid_ <= 0) return false;
  // The answer is not checked, since the browser may exit before it replies; only the process
  // ending counts.
  Call("Browser.close", json::object());
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    // Checks every 20 ms for up to 10 seconds. Once the process is reaped, pid_ is cleared so the
    // destructor skips the kill.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
  }
  return false;
}

}  // namespace pellar::testing
