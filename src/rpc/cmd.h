#pragma once
// A request as a command sees it: {uuid, cmd, params}.

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/context/context.h"
#include "lib/decode/decode.h"
#include "lib/errors/error.h"

namespace pellar::rpc {

class ReplyRoom;

struct Cmd {
  std::string uuid;
  std::string cmd;        // "library.tracks"
  nlohmann::json params;  // an object, or null when the request had none
  // Cancelled once the client that asked has gone: a command doing long or large work checks
  // it and gives up, so no one's reply is built. Shared by the client's requests, so a
  // context derived from it lives as long as the client: derive none for each request.
  pellar::Context context = pellar::Context::Background();
  // The client's turns for large replies (see reply_room.h); none for a request of no client.
  std::shared_ptr<ReplyRoom> room;

  // The cmd split at its dots: the first part when there are at least two, else "".
  std::string Type() const;
  // The second part when there are at least two, else the whole cmd.
  std::string Name() const;
  // Type, a dot and Name with dots trimmed from both ends: "library.tracks.x" gives
  // "library.tracks", "tracks" gives "tracks", "" gives "".
  std::string ID() const;
  // The parameter under `key`, or null when there is none.
  const nlohmann::json* Param(std::string_view key) const;
  // The parameters whose keys are in `keys`.
  nlohmann::json FilterParams(std::span<const std::string_view> keys) const;
  nlohmann::json FilterParams(std::initializer_list<std::string_view> keys) const {
    return FilterParams(std::span<const std::string_view>(keys.begin(), keys.size()));
  }
};

}  // namespace pellar::rpc
