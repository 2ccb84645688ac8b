#pragma once
// The program's life after the command line: data folder, lock, log, the services in their
// fixed order, the interface shell, then the ordered shutdown and the optional restart.

#include "cmd/pellar/flags.h"

namespace pellar::startup {

// Runs Pellar until the interface shell ends; the process's exit code.
int Run(const Flags& flags);

// Blocks the termination signals in every thread, so that Ctrl+C or a termination request
// reaches the shell (which then ends normally) instead of ending Pellar mid-way. Call first.
void BlockTerminationSignals();

}  // namespace pellar::startup
