#pragma once
// The machine's external network address, as outside services see it.

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/curl/client.h"

namespace pellar::external_ip {

// Asks each of `services` (addresses answering a GET with a body holding the caller's IPv4
// address) in turn and returns the first address-like text of the first answer that has one,
// whatever its status; "" when none has. Failures are not reported: they end as "".
std::string ExternalIP(const curl::Client& http, const std::vector<std::string>& services,
                       const Context& ctx);

}  // namespace pellar::external_ip
