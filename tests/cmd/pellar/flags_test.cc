/*
 * Checks ParseFlags against tables of argument lists. Accepted lists must fill every field as
 * their row says and write nothing to the output stream. Help requests and bad options must fail
 * with the row's exit code and print the usage text.
 */
#include "cmd/pellar/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pellar::startup {
namespace {

TEST(FlagsTest, ReadsOptionsInTheUsualSyntax) {
  // Fields after `api` have defaults, so the early rows can leave them out and still expect false
  // or empty values.
  struct Case {
    std::vector<std::string> args;
    bool version, debug;
    std::string app, api;
    bool commands = false;
    std::string commands_file;
    std::string settings_file;
  };
  // The rows cover single and double dashes, a value after "=" or in the next argument, and
  // booleans given as "=false" or "=1". Parsing stops at the first argument that is not a flag, so
  // the "-version" after "rest" is ignored, and "--" ends the flags.
  const Case cases[] = {
      {{"pellar"}, false, false, "", ""},
      {{"pellar", "-version"}, true, false, "", ""},
      {{"pellar", "--debug"}, false, true, "", ""},
      {{"pellar", "-debug=false", "-version=1"}, true, false, "", ""},
      {{"pellar", "-debugAppAddr", "localhost:3000"}, false, false, "localhost:3000", ""},
      {{"pellar", "--debugAppAddr=localhost:3000", "-apiSrvAddr=h:443"},
       false,
       false,
       "localhost:3000",
       "h:443"},
      {{"pellar", "-debug", "rest", "-version"}, false, true, "", ""},  // stops at "rest"
      {{"pellar", "--", "-version"}, false, false, "", ""},
      {{"pellar", "-commands"}, false, false, "", "", true},
      {{"pellar", "-commandsFile", "/tmp/list"}, false, false, "", "", false, "/tmp/list"},
      {{"pellar", "-settingsFile=/tmp/s"}, false, false, "", "", false, "", "/tmp/s"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto flags = ParseFlags(c.args, out);
    ASSERT_TRUE(flags) << c.args.back();
    EXPECT_EQ(flags->version, c.version) << c.args.back();
    EXPECT_EQ(flags->debug, c.debug) << c.args.back();
    EXPECT_EQ(flags->debug_app_addr, c.app);
    EXPECT_EQ(flags->api_srv_addr, c.api);
    EXPECT_EQ(flags->commands, c.commands) << c.args.back();
    EXPECT_EQ(flags->commands_file, c.commands_file) << c.args.back();
    EXPECT_EQ(flags->settings_file, c.settings_file) << c.args.back();
    // A successful parse prints nothing; only help and errors write to `out`.
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(FlagsTest, HelpAndBadOptionsEndWithUsage) {
  // Help flags give exit code 0. An unknown flag, a boolean with a bad value, a flag missing its
  // value, or a name with three dashes gives 2.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"pellar", "-h"}, 0},           {{"pellar", "-help"}, 0},
      {{"pellar", "--help"}, 0},       {{"pellar", "-nope"}, 2},
      {{"pellar", "-debug=maybe"}, 2}, {{"pellar", "-debugAppAddr"}, 2},
      {{"pellar", "---debug"}, 2},
  };
  for (const auto& [args, code] : cases) {
    std::ostringstream out;
    auto flags = ParseFlags(args, out);
    ASSERT_FALSE(flags) << args.back();
    // On failure the result's error is the process exit code the row expects.
    EXPECT_EQ(flags.error(), code) << args.back();
    EXPECT_NE(out.str().find("Usage of pellar:"), std::string::npos);
    // The usage text is checked down to its layout: two spaces before the flag, then a newline,
    // four spaces and a tab before the help text.
    EXPECT_NE(out.str().find("  -version\n    \tshow app version\n"), std::string::npos);
    EXPECT_NE(out.str().find("custom address for web app (ex: localhost:3000)"), std::string::npos);
  }
}

}  // namespace
}  // namespace pellar::startup
