#pragma once
// The messages of the WebSocket channel: a reply or push {uuid, cmd, data, error} as text.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellar::rpc {

// A command's result or a push's payload; none (nullopt) is left out of the message, while
// false, 0, null or an empty list is written.
using Data = std::optional<nlohmann::json>;

// A reply or push. Empty texts and no data are left out on the wire.
struct Message {
  std::string uuid;
  std::string cmd;
  Data data;
  std::string error;
};

// The JSON text of a message, members in the order uuid, cmd, data, error. Text that is not
// valid UTF-8 (file names, legacy tags) is written with replacement characters, so encoding
// never fails and no reply is lost to it.
std::string Encode(std::string_view uuid, std::string_view cmd, const Data& data,
                   std::string_view error);
inline std::string Encode(const Message& m) { return Encode(m.uuid, m.cmd, m.data, m.error); }

// `value` as JSON text with invalid UTF-8 replaced (see Encode).
std::string DumpJson(const nlohmann::json& value);

}  // namespace pellar::rpc
