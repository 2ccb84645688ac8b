#include "cmd/pellar/update_handover.h"

#include "lib/utils/safe_start.h"

namespace pellar::startup {

void StartUpdateHandOver(const Context& shell_ended, std::function<void()> done) {
  // Self-update is not built yet: the task only marks itself done.
  utils::SafeStart(
      [shell_ended, done = std::move(done)] {
        (void)shell_ended;
        done();
      },
      &utils::ErrorLogger());
}

}  // namespace pellar::startup
