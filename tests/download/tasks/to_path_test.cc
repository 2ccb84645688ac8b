#include "download/tasks/to_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/item_name.h"

namespace pellar::tasks {
namespace {

using namespace std::string_literals;

TEST(ToPathTest, EveryNameIsOneElementThatStaysBelowTheRoot) {
  struct Case {
    std::vector<std::string> names;
    std::string path;
  };
  const Case cases[] = {
      {{"AC/DC", "Back in Black"}, "AC-DC/Back in Black"},
      {{"a//b/", "x"}, "a-b/x"},
      {{"..", "x"}, "-/x"},
      {{"a/../..", "x"}, "-/x"},
      {{"../../etc", "passwd"}, "..-..-etc/passwd"},
      {{"/abs", "x"}, "-abs/x"},
      {{"\\..\\..\\win", "x"}, "-win/x"},
      {{"", "Album", "t"}, "Album/t"},
      {{".", "./Album/.", "t"}, "Album/t"},
      {{"a\0b"s, "t"}, "a-b/t"},
      {{"", ""}, "."},
  };
  for (const Case& c : cases) {
    const std::string path = ToPath(c.names);
    EXPECT_EQ(path, c.path) << c.names[0];
    if (path != ".") {
      EXPECT_TRUE(cache::CheckItemName(path)) << path;
    }
  }
}

}  // namespace
}  // namespace pellar::tasks
