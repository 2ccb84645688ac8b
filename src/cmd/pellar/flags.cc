/*
 * Walks the arguments after the program's path and matches each option name against kOptions. Each
 * value is written into Flags through that entry's member pointer: a boolean entry sets a bool
 * field, and a text entry sets a string field. Help requests and every parse error print the usage
 * text, which is built from the same table, and end parsing with an exit code instead of Flags.
 */
#include "cmd/pellar/flags.h"

#include <string_view>

namespace pellar::startup {
namespace {

// One row of the option table. In every row exactly one of the two member pointers is set, and
// that pointer decides whether the option takes a value.
struct Option {
  const char* name;
  const char* usage;
  bool Flags::*boolean = nullptr;
  std::string Flags::*text = nullptr;
};

// In the order the usage text lists them (by name).
const Option kOptions[] = {
    {"apiSrvAddr", "custom API server address (ex: api.example.com:443)", nullptr,
     &Flags::api_srv_addr},
    {"commands", "print the commands the interface can send (COMMANDS.md) and exit",
     &Flags::commands, nullptr},
    {"commandsFile", "write the commands the interface can send (COMMANDS.md) to a file and exit",
     nullptr, &Flags::commands_file},
    {"debug", "run in debug mode", &Flags::debug, nullptr},
    {"debugAppAddr", "custom address for web app (ex: localhost:3000)", nullptr,
     &Flags::debug_app_addr},
    {"settingsFile", "write the settings Pellar reads (SETTINGS.md) to a file and exit", nullptr,
     &Flags::settings_file},
    {"version", "show app version", &Flags::version, nullptr},
};

void Usage(const std::string& program, std::ostream& out) {
  out << "Usage of " << program << ":\n";
  for (const Option& o : kOptions) {
    // Text options get " string" after their name, for example "  -apiSrvAddr string".
    out << "  -" << o.name << (o.text ? " string" : "") << "\n    \t" << o.usage << "\n";
  }
}

// Only these six spellings each of true and false are accepted. On any other text, `out` is left
// untouched and false is returned.
bool ParseBool(std::string_view v, bool& out) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return out = true, true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return out = false, true;
  return false;
}

}  // namespace

std::expected<Flags, int> ParseFlags(const std::vector<std::string>& args, std::ostream& out) {
  Flags flags;
  // With no arguments at all, the usage text names the program "pellar".
  const std::string program = args.empty() ? "pellar" : args[0];
  auto fail = [&](const std::string& message) {
    out << message << "\n";
    Usage(program, out);
    return std::unexpected(2);
  };
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" or any argument that does not start with a dash ends parsing, and everything
    // after it is ignored.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is no option
    if (arg == "--") break;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    // After one or two dashes are stripped, forms such as "---x", "-=v" or a bare "--=" are
    // rejected with exit code 2.
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') return fail("bad flag syntax: " + args[i]);
    std::string_view name = arg, value;
    bool has_value = false;
    // Only the first '=' splits. For "-debugAppAddr=localhost:3000", the name is "debugAppAddr"
    // and the value is "localhost:3000".
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      Usage(program, out);
      return std::unexpected(0);
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (name == o.name) option = &o;
    if (!option) return fail("flag provided but not defined: -" + std::string(name));
    if (option->boolean) {
      bool b = true;
      // A boolean option given alone stays true and "-debug=false" sets it false; the next
      // argument is never taken as a boolean's value.
      if (has_value && !ParseBool(value, b))
        return fail("invalid boolean value \"" + std::string(value) + "\" for -" +
                    std::string(name));
      flags.*(option->boolean) = b;
    } else {
      if (!has_value) {
        // A text option without '=' takes the next argument as its value, even when that argument
        // starts with a dash.
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
        value = args[++i];
      }
      flags.*(option->text) = std::string(value);
    }
  }
  return flags;
}

}  // namespace pellar::startup
