// The updater program: started by the application from the updates folder once a
// downloaded release waits, it installs the release while the application is not running
// and starts the application again.
//
//   updater.exe [-config updater.yml] [-version]

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/version.h"
#include "cmd/updater/updater_app.h"
#include "cmd/updater/view.h"
#include "lib/log/log.h"
#include "updater/config.h"
#include "updater/updater.h"

namespace pellar::updaterapp {
namespace {

namespace fs = std::filesystem;

struct Flags {
  std::string config = "updater.yml";
  bool version = false;
};

// Go-style options: "-config path", "-config=path", "-version", one or two dashes.
bool ParseFlags(int argc, char** argv, Flags& flags) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg == "-version") {
      flags.version = true;
    } else if (arg == "-config" && i + 1 < argc) {
      flags.config = argv[++i];
    } else if (arg.starts_with("-config=")) {
      flags.config = std::string(arg.substr(8));
    } else {
      std::fprintf(stderr,
                   "Usage of %s:\n  -config string\n    \tconfig file path (default "
                   "\"updater.yml\")\n  -version\n    \tapp version\n",
                   argv[0]);
      return false;
    }
  }
  return true;
}

// "updater.log" in the data folder's "logs", at the debug level; the console when it cannot
// be opened.
void InitLog(const fs::path& data_dir) {
  const fs::path logs = data_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (!ec) fs::permissions(logs, fs::perms(0750), ec);
  if (ec) log::Error("could not create log dir (" + logs.string() + ")");
  const fs::path file = logs / "updater.log";
  if (auto opened = log::Init({.file = file}); !opened)
    log::Error("could not open log file (" + file.string() + "): " + opened.error().message());
  log::SetLevel(log::Level::kDebug);
}

int Main(int argc, char** argv) {
  Flags flags;
  if (!ParseFlags(argc, argv, flags)) return 2;
  if (flags.version) {
    std::printf("Date:\t\t%s\nVersion:\t%s\nCommit:\t\t%s\n", PELLAR_BUILD_DATE, kVersion,
                PELLAR_BUILD_COMMIT);
    return 0;
  }
  auto config = updater::ReadConfig(flags.config);
  if (!config) log::Fatal(config.error().message());
  if (!config->data_dir.empty()) InitLog(config->data_dir);
  if (config->data_dir.empty()) {
    log::Error("data dir is not set");
    return 1;
  }
  if (config->bin_path.empty()) {
    log::Error("binary path is not set");
    return 1;
  }
  // The key of the application's settings: its variable, else what the application wrote.
  const char* variable = std::getenv(updater::kPublicKeySetting);
  auto key = updater::PublicKeyFromSetting(variable && *variable ? variable : config->release_key);
  if (!key) log::Fatal(key.error().message());

  TerminalView view(config->app_name + " updater", stdout, stdin);
  UpdaterApp app({.config = *config, .public_key = *key}, view);
  const UpdaterApp::Outcome outcome = app.Run();
  if (outcome == UpdaterApp::Outcome::kClosed) return 0;
  // Started only now that the lock is free, so the application does not wait for it: the new
  // version, or the old one again after a failure, which its start tells the user of.
  const updater::Updater updater(
      {.data_dir = config->data_dir, .app_binary_path = config->bin_path});
  if (auto started = updater.StartApp(); !started) {
    log::Error("could not start the app", {{"error", started.error()}});
    std::fprintf(stdout, "could not start %s: %s\n", config->app_name.c_str(),
                 started.error().message().c_str());
    return 1;
  }
  log::Flush();
  return outcome == UpdaterApp::Outcome::kFailed ? 1 : 0;
}

}  // namespace
}  // namespace pellar::updaterapp

int main(int argc, char** argv) { return pellar::updaterapp::Main(argc, argv); }
