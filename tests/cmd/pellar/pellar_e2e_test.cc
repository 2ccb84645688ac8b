// The real executable, end to end: data folder, lock, servers, shell, app and cache commands,
// exit and restart.

#include <gtest/gtest.h>

#include <fstream>

#include "cmd/pellar/interface.h"
#include "testing/http_get.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::ParentOf;
using testing::PellarProcess;
using testing::ProcessGone;
using testing::ShellStart;

TEST(PellarE2ETest, VersionPrintsAndTouchesNothing) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  EXPECT_EQ(PellarProcess::Wait(pellar.Start({"-version"})), 0);
  EXPECT_EQ(pellar.Stdout(), "Name:    Pellar\nVersion: 0.9.31\n");
  EXPECT_FALSE(fs::exists(pellar.data_dir()));
  EXPECT_EQ(PellarProcess::Wait(pellar.Start({"-nosuchoption"})), 2);
  EXPECT_NE(pellar.Stderr().find("Usage of"), std::string::npos);
}

// FFmpeg and FluidSynth, loaded when a file is first opened, measured or thumbnailed.
constexpr const char* kDecoderLibraries[] = {"libavcodec",    "libavformat", "libavutil",
                                             "libswresample", "libswscale",  "libfluidsynth"};
// libarchive, with the XML and Unicode libraries it brings, loaded when an update archive is
// first checked or installed.
constexpr const char* kArchiveLibraries[] = {"libarchive", "libxml2", "libicuuc"};
// libcurl, with its TLS, Kerberos and LDAP libraries, loaded by the first HTTP request.
constexpr const char* kHttpLibraries[] = {"libcurl", "libgnutls", "libgssapi_krb5", "libldap"};

TEST(PellarE2ETest, VersionLoadsNoLibraryOfPlaybackArchivesOrHttp) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  // The dynamic loader names every library it maps, needed or opened later, on standard error.
  ASSERT_EQ(PellarProcess::Wait(pellar.Start({"-version"}, 0, {"LD_DEBUG=files"})), 0);
  const std::string loaded = pellar.Stderr();
  ASSERT_NE(loaded.find("file=libc.so.6"), std::string::npos) << loaded;
  for (const char* library : kDecoderLibraries)
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " loaded:\n" << loaded;
  for (const char* library : kArchiveLibraries)
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " loaded:\n" << loaded;
  for (const char* library : kHttpLibraries)
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " loaded:\n" << loaded;
  EXPECT_EQ(loaded.find("libpulse"), std::string::npos) << loaded;
}

TEST(PellarE2ETest, AnIdleStartMapsNeitherFfmpegNorFluidSynthNorLibarchive) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  auto ws = testing::Interface::Connect(*shell);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->Call("library.stats")["data"]["tracks"], 0);  // started and answering
  const std::string maps = PellarProcess::ReadAll("/proc/" + std::to_string(pid) + "/maps");
  ASSERT_NE(maps.find("libc.so.6"), std::string::npos);
  // PulseAudio may be loaded: the engine lists the outputs when it starts.
  for (const char* library : kDecoderLibraries)
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  for (const char* library : kArchiveLibraries)
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0);
}

TEST(PellarE2ETest, StartsServesTheInterfaceAndExitsCleanly) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();

  // The shell's two arguments.
  ASSERT_EQ(shell->args.size(), 3u);
  EXPECT_EQ(fs::path(shell->args[1]), fs::path(PELLAR_EXE).parent_path() / "resources" / "app");
  EXPECT_TRUE(shell->web.starts_with("127.0.0.1:")) << shell->web;
  EXPECT_TRUE(shell->ws.starts_with("127.0.0.1:")) << shell->ws;
  EXPECT_NE(shell->web_port, shell->ws_port);
  EXPECT_EQ(shell->debug, "false");

  // The data folder.
  for (const char* name :
       {".lock", "db/settings", "db/app-data", "db/library", "logs/app.log", ".user-key"})
    EXPECT_TRUE(fs::exists(pellar.data_dir() / name)) << name;

  // The file server.
  auto index = testing::HttpGet(shell->web_port, "/");
  EXPECT_EQ(index.result(), http::status::ok);
  EXPECT_NE(index.body().find("<title>Pellar</title>"), std::string::npos);
  EXPECT_EQ(testing::HttpGet(shell->web_port, "/no/such/file").result(), http::status::not_found);

  // The app commands over the WebSocket.
  auto ws = testing::Interface::Connect(*shell);
  ASSERT_TRUE(ws);
  json info = ws->Call("app.info")["data"];
  EXPECT_EQ(info["version"], "0.9.31");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["channel"], "beta");
  json settings = ws->Call("app.settings")["data"];
  EXPECT_EQ(settings["volume"], 0.5);
  EXPECT_FALSE(settings["accountInfo"].contains("cloudToken"));
  EXPECT_FALSE(settings["accountInfo"].contains("OAuthToken"));
  json set = ws->Call("app.setSettings", {{"settings", {{"volume", 0.8}}}});
  EXPECT_FALSE(set.contains("error")) << set;
  EXPECT_EQ(ws->Call("app.settings")["data"]["volume"], 0.8);
  EXPECT_EQ(ws->Call("app.settings")["data"]["cueIsPriority"], true);

  EXPECT_TRUE(ws->Call("app.data", {{"key", "layout"}}).contains("error"));
  EXPECT_FALSE(
      ws->Call("app.setData", {{"key", "layout"}, {"data", {{"a", 1}}}}).contains("error"));
  EXPECT_EQ(ws->Call("app.data", {{"key", "layout"}})["data"], (json{{"a", 1}}));
  EXPECT_FALSE(ws->Call("app.deleteData", {{"key", "layout"}}).contains("error"));
  EXPECT_TRUE(ws->Call("app.data", {{"KEY", "layout"}}).contains("error"));
  EXPECT_EQ(ws->Call("app.netStatus", {{"status", "false"}}).value("error", ""), "");
  EXPECT_EQ(ws->Call("app.quit").value("error", ""), "");
  EXPECT_EQ(
      ws->Call("library.stats")["data"],
      (json{
          {"artists", 0}, {"albums", 0}, {"tracks", 0}, {"playlists", 0}, {"playlistsItems", 0}}));
  EXPECT_EQ(ws->Call("library.tracks")["data"],
            (json{{"total", 0}, {"items", json::array()}}));  // a fresh library
  EXPECT_EQ(ws->Call("library.nosuch")["error"], "unknown command library.nosuch");

  // The streaming cache's commands, over its folder in the data folder.
  EXPECT_EQ(fs::status(pellar.data_dir() / "cache/temporary").permissions(), fs::perms::owner_all);
  json size = ws->Call("cache.temporaryCacheSize");
  EXPECT_EQ(size, (json{{"uuid", size["uuid"]}, {"cmd", "cache.temporaryCacheSize"}, {"data", 0}}));
  json cleared = ws->Call("cache.clearTemporary");
  EXPECT_FALSE(cleared.contains("error")) << cleared;
  EXPECT_FALSE(cleared.contains("data")) << cleared;
  EXPECT_EQ(ws->Call("cache.persistentCacheSize")["data"], 0);
  EXPECT_TRUE(fs::exists(pellar.data_dir() / "cache/persistent/.metadata"));

  // The player's commands, over whatever output this machine has.
  EXPECT_EQ(ws->Call("player.getVolume")["data"], 1.0);
  // A volume is kept within 0..1 and answered as kept, a 32-bit value in its shortest form.
  for (auto [sent, kept] : {std::pair{1.5, 1.0}, {0.3, 0.3}, {-2.0, 0.0}, {0.25, 0.25}}) {
    EXPECT_EQ(ws->Call("player.setVolume", {{"volume", sent}})["data"], kept) << sent;
    EXPECT_EQ(ws->Call("player.getVolume")["data"], kept) << sent;
  }
  EXPECT_TRUE(ws->Call("player.deviceList")["data"].is_array());
  EXPECT_EQ(ws->Call("player.play")["error"], "can't play source '': source is empty");
  EXPECT_EQ(ws->Call("player.stop").value("error", ""), "");

  // A second instance waits for the lock about 5 seconds, then gives up with code 1 (how
  // much longer its start and end take depends on the machine's load).
  PellarProcess second(home.path());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PellarProcess::Wait(second.Start(), 60s), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  EXPECT_NE(second.Stderr().find("lock file error"), std::string::npos) << second.Stderr();

  // Interrupting Pellar ends the shell normally, and with it Pellar.
  ws.reset();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  EXPECT_FALSE(fs::exists(pellar.data_dir() / ".lock"));
  EXPECT_TRUE(ProcessGone(shell->pid, testing::kPatience));

  // The change was written: the next start reads it.
  pid = pellar.Start();
  auto again = pellar.WaitShell(2);
  ASSERT_TRUE(again);
  auto ws2 = testing::Interface::Connect(*again);
  ASSERT_TRUE(ws2);
  EXPECT_EQ(ws2->Call("app.settings")["data"]["volume"], 0.8);
  ws2.reset();
  ::kill(again->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0);
}

// Without a sound server Pellar plays to the silent device, and its log says so once.
TEST(PellarE2ETest, WithoutASoundServerTheLogNamesTheSilentDevice) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start({}, 0, {"PULSE_SERVER=unix:" + (home / "no-sound-server").string()});
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  auto ws = testing::Interface::Connect(*shell);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->Call("player.setVolume", {{"volume", 0.5}})["data"], 0.5) << "it plays there";
  ws.reset();
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  const std::string log = PellarProcess::ReadAll(pellar.data_dir() / "logs/app.log");
  const std::string line = "audio output: the silent device, no sound server answered";
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "once";
  EXPECT_EQ(log.find("of the sound server"), std::string::npos) << log;
}

// A started Pellar reaches nothing beyond loopback: the certificate fetch of the cloud library,
// made at every start, goes to the refusing loopback address, not to the maker's site.
TEST(PellarE2ETest, EveryOutsideAddressIsALoopbackOne) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  const std::string log = PellarProcess::ReadAll(pellar.data_dir() / "logs/app.log");
  EXPECT_NE(log.find("could not fetch certs: could not connect to 127.0.0.1:0"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("pellar.app"), std::string::npos) << log;
}

// COMMANDS.md is the list the tables give at a real start (some tables are empty without
// their services), and SETTINGS.md the list the settings table gives, so neither file can fall
// behind its table.
TEST(PellarE2ETest, TheCommandsFileIsTheTablesList) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start({"-commands"});
  ASSERT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  EXPECT_FALSE(pellar.WaitShell(1, 0ms)) << "the list stands in for the shell";
  // The list from its heading on: start-up may write lines of its own first (the encoding
  // search's note when no interface language is set), depending on the environment.
  const std::string output = pellar.Stdout();
  const size_t heading = output.find("# Commands\n");
  ASSERT_NE(heading, std::string::npos) << output;
  const std::string list = output.substr(heading);
  for (const char* row : {
           "| `app.setData` | `key`: text<br>`data`: object of any JSON value | none |",
           "| `cache.temporaryCacheSize` | none | a value |",
           "| `download.downloadURL` | `url`: text | a value |",
           "| `library.updateAlbum` | `id`: ObjectId (24 hexadecimal digits)<br>as sent: `name`, "
           "`isCompilation`, `releaseYear`, `artwork` | a value |",
           "| `player.setVolume` | `volume`: number | a value |",
           "| `update.check` | none | a value |",
           "| `upload.uploadFiles` | `Files`: list of text | none |",
       })
    EXPECT_NE(list.find(row), std::string::npos) << row << "\n" << list;
  EXPECT_EQ(list, PellarProcess::ReadAll(PELLAR_COMMANDS_FILE))
      << "COMMANDS.md differs from the tables: `make commands` writes it again";

  // What `make commands` takes: each list alone, in a file of its own, whatever start-up prints.
  const auto written = home.path() / "COMMANDS.md", settings = home.path() / "SETTINGS.md";
  pid = pellar.Start({"-commandsFile", written.string(), "-settingsFile", settings.string()});
  ASSERT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();
  EXPECT_EQ(PellarProcess::ReadAll(written), list);
  const std::string settings_list = PellarProcess::ReadAll(settings);
  for (const char* row : {
           "| `api_server_address` | `PELLAR_API_SERVER_ADDRESS` | `api.pellar.app:443`, in "
           "`src/cmd/pellar/service_settings.cc` |",
           "| `oauth_client_secret` | `PELLAR_OAUTH_CLIENT_SECRET` | none: sign-in is off |",
       })
    EXPECT_NE(settings_list.find(row), std::string::npos) << row << "\n" << settings_list;
  EXPECT_EQ(settings_list, PellarProcess::ReadAll(PELLAR_SETTINGS_FILE))
      << "SETTINGS.md differs from the settings table: `make commands` writes it again";
  EXPECT_EQ(pellar.Stdout().find("# Commands\n"), std::string::npos) << pellar.Stdout();
}

TEST(PellarE2ETest, ShellFailureEndsWithItsCodeAndKeepsTheLock) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start({}, /*shell_exit_code=*/3);
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 3);
  EXPECT_TRUE(fs::exists(pellar.data_dir() / ".lock"));
  // The left-over lock file does not stop the next start.
  pid = pellar.Start();
  auto next = pellar.WaitShell(2);
  ASSERT_TRUE(next) << pellar.Stderr();
  ::kill(next->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0);
}

TEST(PellarE2ETest, RestartStartsTheProgramAgainWithoutOptions) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start({"-debug"});
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  EXPECT_EQ(shell->debug, "true");
  {
    auto ws = testing::Interface::Connect(*shell);
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->Call("app.restart").value("error", ""), "");
  }
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0) << pellar.Stderr();

  auto restarted = pellar.WaitShell(2);
  ASSERT_TRUE(restarted) << pellar.Stderr();
  EXPECT_NE(restarted->pid, shell->pid);
  EXPECT_EQ(restarted->debug, "false");  // no options are passed on
  pid_t new_pellar = ParentOf(restarted->pid);
  ASSERT_GT(new_pellar, 1);
  ::kill(restarted->pid, SIGTERM);
  EXPECT_TRUE(ProcessGone(new_pellar, testing::kPatience));
  EXPECT_FALSE(fs::exists(pellar.data_dir() / ".lock"));
}

TEST(PellarE2ETest, DebugAppAddressReplacesTheWebAddressOnly) {
  testing::TempDir home;
  PellarProcess pellar(home.path());
  pid_t pid = pellar.Start({"-debugAppAddr", "localhost:3000"});
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  EXPECT_EQ(shell->web, "localhost:3000");
  auto allowed = rpc::testing::WsClient::Connect(shell->ws_port,
                                                 {.id = "app", .origin = "http://localhost:3000"});
  EXPECT_TRUE(allowed);
  auto refused = rpc::testing::WsClient::Connect(shell->ws_port,
                                                 {.id = "app", .origin = "http://127.0.0.1:1"});
  EXPECT_FALSE(refused);
  ::kill(shell->pid, SIGTERM);
  EXPECT_EQ(PellarProcess::Wait(pid), 0);
}

}  // namespace
}  // namespace pellar
