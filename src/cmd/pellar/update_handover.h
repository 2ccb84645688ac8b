#pragma once
// The update hand-over's place in start-up: one background task, started just before the
// shell, that the main thread waits for after the shell has ended.

#include <functional>

#include "lib/context/context.h"

namespace pellar::startup {

// Starts the hand-over as a guarded background task and returns at once; `done` runs as its
// very last step. `shell_ended` is done once the shell's process has ended, so that a task
// waiting for the shell to connect gives up instead of holding up the shutdown.
void StartUpdateHandOver(const Context& shell_ended, std::function<void()> done);

}  // namespace pellar::startup
