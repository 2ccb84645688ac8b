#pragma once
// The interface's commands of the type "player", as start-up registers them.

#include "player/service.h"
#include "rpc/function_command.h"

namespace pellar::player {

// The 18 commands in registration order: "play", "playPause", "setNextTrack", "pause",
// "stop", "next", "prev", "seek", "seekToTime", "getVolume", "setVolume", "mute",
// "getDownloadPercent", "duration", "sampleRate", "bitrate", "deviceList", "setOutput".
// None when there is no service.
rpc::CommandTable Commands(Service* service);

}  // namespace pellar::player
