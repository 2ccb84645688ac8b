/*
 * Splits a request's cmd at its dots for Type, Name and ID, reads its parameters, and waits for
 * the client's turn to send a large reply.
 */
#include "rpc/cmd.h"

#include "rpc/reply_room.h"

#include <algorithm>
#include <vector>

namespace pellar::rpc {
namespace {

std::vector<std::string_view> Parts(std::string_view cmd) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = cmd.find('.');
    // Empty parts are kept: "a..b" gives a, "" and b, and "" gives one empty part.
    parts.push_back(cmd.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    cmd.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string Cmd::Type() const {
  auto parts = Parts(cmd);
  return parts.size() >= 2 ? std::string(parts[0]) : std::string();
}

std::string Cmd::Name() const {
  auto parts = Parts(cmd);
  return parts.size() >= 2 ? std::string(parts[1]) : cmd;
}

std::string Cmd::ID() const {
  std::string id = Type() + "." + Name();
  auto first = id.find_first_not_of('.');
  if (first == std::string::npos) return {};
  // ".tracks" gives Type "" and Name "tracks", so the joined ".tracks" trims to "tracks".
  return id.substr(first, id.find_last_not_of('.') - first + 1);
}

const nlohmann::json* Cmd::Param(std::string_view key) const {
  // Params that are null or an array have no keys, so every lookup misses.
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

nlohmann::json Cmd::FilterParams(std::span<const std::string_view> keys) const {
  nlohmann::json out = nlohmann::json::object();
  for (std::string_view key : keys)
    if (const auto* value = Param(key)) out[std::string(key)] = *value;
  return out;
}

Result<LargeReplyTurn> AwaitLargeReplyTurn(const Cmd& request) {
  // A request with no room does not wait at all; a false AwaitLargeReply fails as cancelled.
  if (!request.room) return LargeReplyTurn();
  if (!request.room->AwaitLargeReply()) return std::unexpected(CanceledError());
  return LargeReplyTurn(request.room);
}

}  // namespace pellar::rpc
