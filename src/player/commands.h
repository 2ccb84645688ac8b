#pragma once
// The interface's commands of the type "player", as start-up registers them.

#include <functional>

#include "cache/item_cache.h"
#include "player/service.h"
#include "rpc/function_command.h"

namespace pellar::player {

// The 18 commands in registration order: "play", "playPause", "setNextTrack", "pause",
// "stop", "next", "prev", "seek", "seekToTime", "getVolume", "setVolume", "mute",
// "getDownloadPercent", "duration", "sampleRate", "bitrate", "deviceList", "setOutput".
// "play" and "setNextTrack" resolve cloud items against `offline` (null while there is no
// offline cache). None when there is no service.
rpc::CommandTable Commands(Service* service, std::function<cache::ItemCache*()> offline);

}  // namespace pellar::player
