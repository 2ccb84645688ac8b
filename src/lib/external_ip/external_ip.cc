#include "lib/external_ip/external_ip.h"

#include <regex>

namespace pellar::external_ip {

std::string ExternalIP(const curl::Client& http, const std::vector<std::string>& services,
                       const Context& ctx) {
  // Four runs of digits, each followed by any one character but the last.
  static const std::regex kAddress(R"(\d{1,3}.\d{1,3}.\d{1,3}.\d{1,3})");
  for (const std::string& service : services) {
    auto reply = http.Do(ctx, {.url = service, .max_body = 64 * 1024});
    if (!reply) continue;
    std::smatch match;
    if (std::regex_search(reply->body, match, kAddress)) return match.str();
  }
  return "";
}

}  // namespace pellar::external_ip
