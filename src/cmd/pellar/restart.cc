#include "cmd/pellar/restart.h"

#include "lib/log/log.h"
#include "lib/utils/executable.h"
#include "lib/utils/spawn.h"

namespace pellar::startup {

int Restart() {
  auto exe = utils::ExecutablePath();
  if (!exe) {
    log::Error("could not get executable path", {{"error", exe.error()}});
    return 0;
  }
  // No options are passed on: a run started with "-debug" restarts without it.
  auto started = utils::Spawn({exe->string()});
  if (!started) {
    log::Error("could not restart app", {{"error", started.error()}});
    return 0;
  }
  // The new process is not waited for; once we end, the system adopts it.
  return 0;
}

}  // namespace pellar::startup
