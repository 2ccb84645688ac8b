#pragma once
// Runs the real pellar executable for tests and benchmarks: HOME in a fresh temporary
// folder, the stand-in shell in test mode (it records its arguments and ends when signalled),
// no input, and every outside service at a loopback address (see loopback_services.h).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/loopback_services.h"
#include "testing/temp_dir.h"

namespace pellar::testing {

// What the shell was started with: {"pid", "args"} and the addresses of its second argument,
// and when its main began (on the steady clock, which every process shares).
struct ShellStart {
  pid_t pid = 0;
  std::vector<std::string> args;
  std::string web, ws, debug;
  uint16_t web_port = 0, ws_port = 0;
  std::chrono::steady_clock::time_point started;
};

class PellarProcess {
 public:
  explicit PellarProcess(const std::filesystem::path& home) : home_(home) {}
  PellarProcess(const PellarProcess&) = delete;
  PellarProcess& operator=(const PellarProcess&) = delete;
  // A test that failed half-way leaves nothing running: a Pellar or shell left behind would
  // keep its ports, its files and the test runner's output open.
  ~PellarProcess() {
    for (pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) != 0) continue;  // reaped already, or ended now
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (size_t n = 1; auto shell = WaitShell(n, std::chrono::milliseconds(0)); ++n)
      if (IsShell(shell->pid)) ::kill(shell->pid, SIGKILL);
  }
  // Runs another copy of the executable, with more "NAME=value" variables in its environment.
  PellarProcess(const std::filesystem::path& home, std::filesystem::path exe,
                std::vector<std::string> env)
      : home_(home), exe_(std::move(exe)), extra_env_(std::move(env)) {}

  std::filesystem::path data_dir() const { return home_ / ".pellar"; }
  // Starts later copies with at most `count` open descriptors (0: the runner's limit).
  void LimitDescriptors(int count) { descriptor_limit_ = count; }
  std::filesystem::path record() const { return home_ / "shell-starts.jsonl"; }

  // Starts pellar with `args` and the further environment `extra_env` ("NAME=value"); the shell
  // ends with `shell_exit_code` when signalled.
  pid_t Start(const std::vector<std::string>& args = {}, int shell_exit_code = 0,
              const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("HOME=") || v.starts_with("DISPLAY=") ||
          v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("PELLAR_SHELL_") ||
          v.starts_with("PELLAR_UPDATE_"))
        continue;
      env.emplace_back(v);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("PELLAR_SHELL_RECORD=" + record().string());
    env.push_back("PELLAR_SHELL_EXIT_CODE=" + std::to_string(shell_exit_code));
    // Nothing leaves the machine: every outside address is a loopback one.
    std::vector<std::string> added = LoopbackServiceVariables();
    added.insert(added.end(), extra_env_.begin(), extra_env_.end());
    added.insert(added.end(), extra_env.begin(), extra_env.end());
    for (const std::string& variable : added) {
      const std::string name = variable.substr(0, variable.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(variable);
    }
    std::vector<std::string> argv_text = {exe_.string()};
    if (descriptor_limit_ > 0) {
      // The limit is set before the program runs, so it sizes what it opens by it; prlimit
      // becomes the program (the same process).
      const std::string limit = std::to_string(descriptor_limit_);
      argv_text = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, exe_.string()};
    }
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (home_ / ("stdout-" + std::to_string(starts_) + ".txt")).string();
    std::string err = (home_ / ("stderr-" + std::to_string(starts_) + ".txt")).string();
    ++starts_;
    // No input: nothing it starts may wait for a key press.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) started_.push_back(pid);
    last_stderr_ = err;
    last_stdout_ = out;
    return pid;
  }

  // The `n`-th shell start (from 1), looking every `interval` for up to `timeout`.
  std::optional<ShellStart> WaitShell(
      size_t n, std::chrono::milliseconds timeout = pellar::testing::kPatience,
      std::chrono::microseconds interval = std::chrono::milliseconds(20)) {
    std::optional<ShellStart> shell;
    Eventually([&] { return (shell = ShellRecord(n)).has_value(); }, timeout, interval);
    return shell;
  }
  // The `n`-th shell start of the record, once the shell stand-in has written it.
  std::optional<ShellStart> ShellRecord(size_t n) const {
    std::ifstream in(record());
    std::string line;
    size_t seen = 0;
    while (std::getline(in, line)) {
      if (++seen < n) continue;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) break;
      ShellStart s;
      s.pid = j["pid"].get<pid_t>();
      s.args = j["args"].get<std::vector<std::string>>();
      s.started = std::chrono::steady_clock::time_point(
          std::chrono::microseconds(j.value("started_us", int64_t{0})));
      if (s.args.size() == 3) {
        std::stringstream parts(s.args[2]);
        std::getline(parts, s.web, '|');
        std::getline(parts, s.ws, '|');
        std::getline(parts, s.debug, '|');
        s.web_port = static_cast<uint16_t>(std::stoi(s.web.substr(s.web.rfind(':') + 1)));
        s.ws_port = static_cast<uint16_t>(std::stoi(s.ws.substr(s.ws.rfind(':') + 1)));
      }
      return s;
    }
    return std::nullopt;
  }

  // The exit code of our child `pid` (-1 when it did not end within `timeout`; 128+n for a
  // signal).
  static int Wait(pid_t pid, std::chrono::milliseconds timeout = pellar::testing::kPatience) {
    int status = 0;
    if (Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout,
                   std::chrono::milliseconds(10)))
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }

  // The processor time (user and system) a running process has used so far, in seconds; 0
  // when it cannot be read.
  static double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return 0;
    // After the name: the state (field 3) ... utime (14), stime (15), in clock ticks.
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  std::string Stderr() const { return ReadAll(last_stderr_); }
  std::string Stdout() const { return ReadAll(last_stdout_); }
  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Whether `pid` is still a shell started for this process's record (its pid may be reused).
  bool IsShell(pid_t pid) const {
    std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ");
    std::string text((std::istreambuf_iterator<char>(environ_file)), {});
    return text.find("PELLAR_SHELL_RECORD=" + record().string() + '\0') != std::string::npos;
  }

  std::filesystem::path home_;
  std::filesystem::path exe_ = PELLAR_EXE;
  std::vector<std::string> extra_env_;
  int descriptor_limit_ = 0;
  int starts_ = 0;
  std::vector<pid_t> started_;
  std::string last_stderr_, last_stdout_;
};

// Whether `pid` (any process) has ended within `timeout`.
inline bool ProcessGone(pid_t pid, std::chrono::milliseconds timeout) {
  return Eventually(
      [pid] {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        return text.find(") Z") != std::string::npos;  // ended, not yet reaped
      },
      timeout, std::chrono::milliseconds(20));
}

// The parent of `pid`: a process that our child started lives on by it.
inline pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace pellar::testing
