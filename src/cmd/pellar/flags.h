#pragma once
// The command line: "-version", "-debug", "-debugAppAddr host:port", "-apiSrvAddr host:port",
// "-commands", "-commandsFile path", "-settingsFile path".
// An option's name follows one or two dashes, its value an "=" or the next argument; a
// boolean option alone means true; parsing stops at the first argument that is no option.

#include <expected>
#include <ostream>
#include <string>
#include <vector>

namespace pellar::startup {

struct Flags {
  bool version = false;
  bool debug = false;
  bool commands = false;      // start, print the list of commands in place of the shell, and exit
  std::string commands_file;  // start, write that list to this file, and exit
  std::string settings_file;  // start, write the list of settings (SETTINGS.md) here, and exit
  std::string debug_app_addr;
  std::string api_srv_addr;
};

// The options after the program's path (`args[0]`). When the process should end instead
// (help asked for: 0; an unknown or malformed option: 2), the usage text has been written
// to `out` and the exit code is the error.
std::expected<Flags, int> ParseFlags(const std::vector<std::string>& args, std::ostream& out);

}  // namespace pellar::startup
