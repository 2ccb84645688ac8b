#pragma once
// Starting the program again after the interface asked for it.

namespace pellar::startup {

// Starts a new process of the running executable with no options, in the working directory,
// with our standard streams; gives the exit code for this process: 0, or 1 when the new
// process could not be let go. Failures to start are logged and give 0.
int Restart();

}  // namespace pellar::startup
