#include "electron/electron.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace pellar::electron {
namespace {

// A shell that records its arguments, working folder, open descriptors and where its
// standard error goes, then exits with the code in its folder's "code" file.
void WriteFakeShell(const std::filesystem::path& folder) {
  auto path = folder / kShellName;
  std::ofstream(path) << "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > seen\n"
                         "pwd >> seen\n"
                         "ls -l /proc/$$/fd > fds\n"
                         "echo to-stderr >&2\n"
                         "exit $(cat code)\n";
  ::chmod(path.c_str(), 0755);
}

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ElectronTest, StartsTheShellWithTwoArgumentsAndGivesItsExitCode) {
  testing::TempDir dir;
  WriteFakeShell(dir.path());
  // A descriptor of ours without close-on-exec must not reach the shell.
  int leak = ::open((dir / "leaked").c_str(), O_RDONLY | O_CREAT, 0644);
  for (int code : {0, 3}) {
    std::ofstream(dir / "code") << code;
    auto result = RunIn(dir.path(), {"/app/dir", "127.0.0.1:1", "127.0.0.1:2", "false"});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, code);
  }
  ::close(leak);
  std::istringstream seen(Read(dir / "seen"));
  std::string first, second, cwd;
  std::getline(seen, first);
  std::getline(seen, second);
  std::getline(seen, cwd);
  EXPECT_EQ(first, "/app/dir");
  EXPECT_EQ(second, "127.0.0.1:1|127.0.0.1:2|false");
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir.path()));
  // Told by what it names rather than counted: the shell's own descriptors vary.
  const std::string fds = Read(dir / "fds");
  EXPECT_EQ(fds.find("leaked"), std::string::npos) << fds;
  EXPECT_NE(fds.find(" 2 -> "), std::string::npos) << fds;
}

TEST(ElectronTest, MissingShellIsAStartError) {
  testing::TempDir dir;
  auto result = RunIn(dir.path(), {"/app"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("could not start electron process"), std::string::npos);
}

}  // namespace
}  // namespace pellar::electron
