// A Pellar whose libraries are not all installed still starts, and a command that needs a
// missing one fails naming it, rather than answering as if it had worked.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cmd/pellar/interface.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using nlohmann::json;
using testing::Interface;
using testing::PellarProcess;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MissingLibraryE2ETest, CommandsThatNeedTheHttpClientFailNamingIt) {
  testing::TempDir home;
  PellarProcess pellar(home);
  const pid_t pid = pellar.Start({}, 0,
                                 {std::string("LD_PRELOAD=") + PELLAR_REFUSED_LIBRARIES_SO,
                                  "PELLAR_REFUSED_LIBRARIES=libcurl.so.4"});
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  auto app = Interface::Connect(*shell);
  ASSERT_TRUE(app);

  const std::string missing =
      "could not load libcurl.so.4: cannot open shared object file: No such file or directory";
  const struct {
    const char* cmd;
    json params;
    std::string error;
  } cases[] = {
      {"update.check", nullptr, "could not check for updates: " + missing},
      {"download.downloadURL",
       {{"url", "http://127.0.0.1:9/a.mp3"}},
       "could not download http://127.0.0.1:9/a.mp3: " + missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    json reply = app->Call(c.cmd, c.params);
    EXPECT_EQ(reply.value("error", ""), c.error) << reply;
    EXPECT_FALSE(reply.contains("data")) << reply;
  }
  // The rest of Pellar goes on.
  EXPECT_FALSE(app->Data("app.info").is_null());
  EXPECT_EQ(app->Data("update.status"), 0);

  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  const std::string log = ReadFile(pellar.data_dir() / "logs/app.log");
  EXPECT_NE(log.find(missing), std::string::npos) << log;
}

}  // namespace
}  // namespace pellar
