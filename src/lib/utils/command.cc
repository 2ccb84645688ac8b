/*
 * Runs a helper program without a shell and collects its standard output as lines.
 * GetCommandOutput sets posix_spawn file actions that point standard input and standard error at
 * /dev/null and standard output at a pipe. It then reads the pipe until the child closes it and
 * reaps the child. Only after a clean exit does it split the output with SplitOutputLines.
 */
#include "lib/utils/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "lib/utils/local_file.h"

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace pellar::utils {
namespace {

// posix_spawn's own actions and attributes, destroyed with this object.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  // Ties init and destroy of the file actions to scope, so every early return releases them.
  SpawnSetup() { posix_spawn_file_actions_init(&actions); }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
};

Error RunError(const std::string& program, std::string_view what) {
  return Error(std::string(what)).wrap("run " + program);
}

}  // namespace

std::vector<std::string> SplitOutputLines(std::string text) {
  std::string unix_text;
  unix_text.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A carriage return is dropped only when a line feed follows; a lone "\r" stays in the line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix_text += text[i];
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = unix_text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(unix_text.substr(start, end - start));
  // The piece after the last "\n" is always added: "a\n" gives {"a", ""} and "" gives {""}.
  lines.push_back(unix_text.substr(start));
  return lines;
}

Result<std::vector<std::string>> GetCommandOutput(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  int ends[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives it a standard output
  // copy without that flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(RunError(program, std::strerror(errno)));
  FileDescriptor read_end(ends[0]), write_end(ends[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program.c_str(), &setup.actions, nullptr, argv.data(), environ);
  if (spawned != 0) return Fail(RunError(program, std::strerror(spawned)));
  write_end.Reset();  // so the read below ends when the program closes its output

  auto output = ReadToEnd(read_end.get(), std::numeric_limits<size_t>::max());
  int status = 0;
  // Retried on EINTR so that a signal cannot leave the child unreaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal is reported before a bad exit status, and either one before a read error.
  if (WIFSIGNALED(status))
    return Fail(RunError(program, "signal: " + std::string(strsignal(WTERMSIG(status)))));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Fail(RunError(program, "exit status " + std::to_string(WEXITSTATUS(status))));
  if (!output) return Fail(RunError(program, output.error().message()));
  return SplitOutputLines(std::move(*output));
}

}  // namespace pellar::utils
