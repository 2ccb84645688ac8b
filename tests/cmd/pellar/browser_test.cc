// A real browser loads the built-in page from the file server, and the page connects to
// the WebSocket as "app" and gets Pellar's answer.

#include <gtest/gtest.h>

#include <cstdio>

#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(BrowserTest, BuiltInPageConnectsAsTheInterface) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium")) << "chromium is not installed";
  testing::TempDir home, profile;
  testing::PellarProcess pellar(home.path());
  pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();

  std::string url = "http://" + shell->web + "/?ws=" + shell->ws;
  // The DOM is taken at the end of the page's virtual time, which may come before the
  // answer over the WebSocket on a busy machine: a few tries.
  std::string dom;
  for (int attempt = 0; attempt < 3 && dom.find("Pellar 0.9.31") == std::string::npos; ++attempt) {
    dom = RunCommand(
        "timeout 60 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
        "--no-first-run --disable-background-networking --disable-component-update "
        "--disable-sync --host-resolver-rules='MAP * ~NOTFOUND, EXCLUDE 127.0.0.1' "
        "--user-data-dir=" +
        profile.path().string() + " --virtual-time-budget=10000 --dump-dom '" + url +
        "' 2>/dev/null");
  }
  EXPECT_NE(dom.find("connected to " + shell->ws), std::string::npos) << dom;
  EXPECT_NE(dom.find("Pellar 0.9.31"), std::string::npos) << dom;  // app.info answered

  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(testing::PellarProcess::Wait(pid), 0);
}

}  // namespace
}  // namespace pellar
