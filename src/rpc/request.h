#pragma once
// The handling of one request text from a client.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/rate_limiter.h"
#include "rpc/registry.h"

namespace pellar::rpc {

// Decodes `text` as {uuid, cmd, params} (what cannot be decoded is logged and left empty),
// refuses a "library" request that `limiter` refuses, else runs it through `registry`. `done`
// is called once, possibly from another thread: with the encoded reply {uuid, cmd, data, error}
// when the request has a uuid, else with nothing once the run has ended or timed out. Returns
// when the command's run has ended.
void ProcessRequest(std::string_view text, Registry& registry, RateLimiter& limiter,
                    std::function<void(std::optional<std::string>)> done);

}  // namespace pellar::rpc
