// A real browser loads the built-in page from the file server, and the page connects to
// the WebSocket as "app" and gets Pellar's answer.

#include <gtest/gtest.h>

#include "headless_browser.h"
#include "testing/eventually.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

TEST(BrowserTest, BuiltInPageConnectsAsTheInterface) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium")) << "chromium is not installed";
  testing::TempDir home, profile;
  testing::PellarProcess pellar(home.path());
  pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();

  std::string url = "http://" + shell->web + "/?ws=" + shell->ws;
  testing::HeadlessBrowser browser(profile.path());
  auto page = browser.Open(url);
  ASSERT_TRUE(page) << browser.error();
  // The page shows the answer once it has come over the WebSocket: asked until then.
  std::string dom;
  testing::Eventually(
      [&] {
        dom = browser.Evaluate(*page, "document.documentElement.outerHTML");
        return dom.find("Pellar 0.9.31") != std::string::npos;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50));
  EXPECT_NE(dom.find("connected to " + shell->ws), std::string::npos) << dom;
  EXPECT_NE(dom.find("Pellar 0.9.31"), std::string::npos) << dom;  // app.info answered

  EXPECT_TRUE(browser.Close()) << browser.error();
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(testing::PellarProcess::Wait(pid), 0);
}

}  // namespace
}  // namespace pellar
