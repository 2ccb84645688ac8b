#pragma once
// The handling of one request text from a client.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "rpc/rate_limiter.h"
#include "rpc/registry.h"
#include "rpc/reply_room.h"

namespace pellar::rpc {

// The client a request comes from, as its command sees it (Cmd::context, Cmd::room).
struct RequestClient {
  pellar::Context context = pellar::Context::Background();  // cancelled once it has gone
  std::shared_ptr<ReplyRoom> room;
};

// Decodes `text` as {uuid, cmd, params} (what cannot be decoded is logged and left empty),
// refuses a "library" request that `limiter` refuses, else runs it through `registry` with
// the client's context and room. `done` is called once, possibly from
// another thread: with the encoded reply {uuid, cmd, data, error} when the request has a uuid
// and the client has not gone, else with nothing once the run has ended or timed out. Returns
// when the command's run has ended.
void ProcessRequest(std::string_view text, Registry& registry, RateLimiter& limiter,
                    const RequestClient& client,
                    std::function<void(std::optional<std::string>)> done);

}  // namespace pellar::rpc
