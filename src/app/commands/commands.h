#pragma once
// The nine commands of the type "app": what the interface asks of the application itself.

#include <atomic>

#include <string>

#include "app/data/app_data.h"
#include "app/settings/store.h"
#include "app/version.h"
#include "rpc/function_command.h"

namespace pellar::app {

// Set to 1 by "app.restart"; the clean exit starts the program again when it is above 0.
std::atomic<int>& RestartRequest();

// "quit", "info", "netStatus", "settings", "setSettings", "data", "setData", "deleteData",
// "restart", in that order, over the process's stores. "info" builds its links on the
// release service's base address, the one the update service asks.
rpc::CommandTable Commands(settings::Store& settings, data::AppData& data,
                           std::string release_service_url = kReleaseServiceUrl);

// The answer of "info".
nlohmann::json BuildInfo(const std::string& release_service_url);

}  // namespace pellar::app
