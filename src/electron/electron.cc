/*
 * Starts the shell program from a folder and waits for it to exit, passing SIGINT and SIGTERM on
 * to it meanwhile. RunIn builds the argument list and spawns the child, then waits on a process
 * descriptor and a signal descriptor together. Once the child has ended, it reaps it with waitpid
 * to read the exit code. Run finds the folder from the running executable and turns any error into
 * a fatal log.
 */
#include "electron/electron.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/log/log.h"
#include "lib/utils/executable.h"
#include "lib/utils/spawn.h"

namespace pellar::electron {
namespace {

// Passes Ctrl+C and termination requests, which start-up keeps blocked, on to the shell
// while waiting for it: the shell then ends normally and so does Pellar.
void WaitForwardingSignals(pid_t pid) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The descriptor receives these signals only while they stay blocked, as start-up leaves them.
  // It is non-blocking so that the drain loop below stops once no signal is pending.
  int sfd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  // The process descriptor becomes readable when the child exits; it is opened through the raw
  // system call number.
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (sfd < 0 || pfd < 0) {
    if (sfd >= 0) ::close(sfd);
    if (pfd >= 0) ::close(pfd);
    // Without both descriptors nothing is forwarded, but the child is still reaped by the waitpid
    // in RunIn.
    return;  // waitpid alone
  }
  for (;;) {
    pollfd fds[2] = {{pfd, POLLIN, 0}, {sfd, POLLIN, 0}};
    // An interrupted poll goes round the loop again, and any other poll failure stops the
    // forwarding.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // The child stays a zombie until waitpid, so its pid cannot be reused by another process while
    // signals are still sent to it here.
    if (fds[0].revents) break;  // the shell has ended
    signalfd_siginfo info;
    // Every pending signal is drained and sent to the shell under the same number.
    while (::read(sfd, &info, sizeof info) == sizeof info)
      ::kill(pid, static_cast<int>(info.ssi_signo));
  }
  ::close(sfd);
  ::close(pfd);
}

}  // namespace

Result<int> RunIn(const std::filesystem::path& folder, const std::vector<std::string>& values) {
  std::vector<std::string> args = {(folder / kShellName).string()};
  if (!values.empty()) {
    args.push_back(values[0]);
    std::string joined;
    // Values {"a", "b", "c"} give the arguments [shell, "a", "b|c"], while {"a"} gives only
    // [shell, "a"].
    for (size_t i = 1; i < values.size(); ++i) joined += (i > 1 ? "|" : "") + values[i];
    if (values.size() > 1) args.push_back(joined);
  }
  auto pid = utils::Spawn(args, {.working_dir = folder, .stderr_to_stdout = true});
  if (!pid) return Fail(pid.error().wrap("could not start electron process"));
  WaitForwardingSignals(*pid);
  int status = 0;
  // Retried when interrupted by a signal, so the exit status is not lost.
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error(std::strerror(errno)).wrap("electron process error"));
  }
  // A shell killed by a signal has no exit code, which gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Run(const std::vector<std::string>& values) {
  auto exe = utils::ExecutablePath();
  if (!exe) log::Fatal("could not get app executable file path", {{"error", exe.error()}});
  auto code = RunIn(exe->parent_path(), values);
  if (!code) {
    // The two failures are told apart by the prefix that RunIn's wrap puts on the start error.
    bool start = code.error().message().starts_with("could not start");
    log::Fatal(start ? "could not start electron process" : "electron process error",
               {{"error", code.error()}});
  }
  return *code;
}

}  // namespace pellar::electron
