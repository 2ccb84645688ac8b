#pragma once
// What the download tasks work with. Every member outlives the tasks.

#include <chrono>
#include <functional>
#include <string>

#include "cache/item_cache.h"
#include "db/library/library.h"
#include "interfaces/download_url.h"
#include "interfaces/pusher.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"

namespace pellar::tasks {

struct Services {
  // The records. The tasks write only offline marks, straight through its driver, so that no
  // change is queued for the cloud.
  const library::Library* library = nullptr;
  // The offline cache; null while there is none.
  std::function<cache::ItemCache*()> offline;
  // Null while there is no player service to ask.
  interfaces::DownloadUrlFunc download_url;
  const curl::Client* http = nullptr;  // http and https only
  // A HEAD or GET that receives no byte for this long ends with an error (whole seconds).
  std::chrono::seconds idle_timeout{30};
  interfaces::Pusher* pusher = nullptr;
};

}  // namespace pellar::tasks
