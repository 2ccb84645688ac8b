/*
 * Tests SplitOutputLines and GetCommandOutput, which runs a program directly with its argument
 * list, not through a shell, and returns its standard output split into lines. A start failure or
 * a non-zero exit becomes an error that names the program.
 */
#include "lib/utils/command.h"

#include <gtest/gtest.h>

namespace pellar::utils {
namespace {

using Lines = std::vector<std::string>;

// Only "\n" and "\r\n" break lines, and a final break leaves an empty last line.
TEST(CommandTest, SplitsOutputAtLineBreaks) {
  struct Case {
    std::string text;
    Lines want;
  } cases[] = {
      {"", {""}},           {"a", {"a"}},           {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\nb", {"a", "b"}}, {"a\rb\r", {"a\rb\r"}},  // a lone carriage return stays
  };
  for (const auto& c : cases) EXPECT_EQ(SplitOutputLines(c.text), c.want) << c.text;
}

TEST(CommandTest, CapturesStandardOutputWithoutAShell) {
  // The semicolon and $HOME come back literally, which shows that no shell interpreted the
  // arguments; printf itself expands the \r\n and \n escapes.
  auto lines = GetCommandOutput("printf", {"%s\\r\\n%s\\n", "first; echo injected", "$HOME"});
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_EQ(*lines, (Lines{"first; echo injected", "$HOME", ""}));
}

TEST(CommandTest, FailureToRunOrNonZeroExitIsAnError) {
  auto missing = GetCommandOutput("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("run /nonexistent/program"), std::string::npos);

  // The output written before the failure is discarded, and the standard error text does not
  // appear in the message, which gives only the exit status.
  auto failing = GetCommandOutput("sh", {"-c", "echo partial; echo noise >&2; exit 3"});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "run sh: exit status 3");
}

}  // namespace
}  // namespace pellar::utils
