#pragma once
// Self-update's place in start-up: the update service, built before the commands, and the
// hand-over, one background task started just before the shell that the main thread waits
// for after the shell has ended. At every start the task writes the updater's configuration
// into the updates folder, and the updater program when the one there differs, and tells of
// an installation that failed; when a downloaded release waits to be tried, it asks the shell
// to close, and the release goes to the updater program at the end of the shutdown. The
// task's last step starts the periodic release check.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "cmd/pellar/service_settings.h"
#include "interfaces/pusher.h"
#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "rpc/ws_server.h"
#include "update/service.h"

namespace pellar::startup {

// The process's update service, living until the process ends, as `http` must.
update::Service& NewUpdateService(const std::filesystem::path& data_dir,
                                  const UpdateSettings& settings, interfaces::Pusher& pusher,
                                  const curl::Client& http);

struct HandOver {
  update::Service* service = nullptr;
  rpc::WSServer* ws = nullptr;  // where the shell's main process connects as "main"
  std::filesystem::path data_dir;
  std::string release_key;  // the setting's hexadecimal text, for the updater program
  std::chrono::milliseconds poll = std::chrono::milliseconds(500);  // the look for "main"
};

// Starts the hand-over as a guarded background task and returns at once; `done` runs as its
// very last step, told whether the installation is to start (a release waits and the shell
// was asked to close). `shell_ended` is done once the shell's process has ended: the wait for
// the shell to connect ends with it.
void StartUpdateHandOver(HandOver hand_over, const Context& shell_ended,
                         std::function<void(bool install)> done);

// Hands the waiting release to the updater program. Called last, once this process has let
// go of the data folder, so that the updater finds the lock free.
void StartInstallation(update::Service& service);

}  // namespace pellar::startup
