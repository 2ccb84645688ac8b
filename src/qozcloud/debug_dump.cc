/*
 * Writes each request's URL and body, and each response's status, headers and body, to a given
 * stream. Bodies that parse as JSON are re-serialized with the values of the secret keys masked.
 * The environment switch is read once per process.
 */
#include "qozcloud/debug_dump.h"

#include <cstdlib>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellar::qozcloud {
namespace {

constexpr std::string_view kMask = "********";

void Mask(nlohmann::ordered_json& value) {
  if (value.is_object()) {
    // Keys match exactly, case kept. A secret key's value is replaced whole, whether it is a
    // string, an object or an array, so nothing beneath it is walked.
    for (auto& [key, member] : value.items()) {
      if (key == "token" || key == "password" || key == "crypted")
        member = kMask;
      else
        Mask(member);
    }
  } else if (value.is_array()) {
    for (auto& element : value) Mask(element);
  }
}

}  // namespace

bool DebugDumpWanted(const char* value) { return value && std::string_view(value) == "true"; }

bool DebugDumpOn() {
  // As a function-local static, DEBUG is read on the first call only, so later changes to the
  // environment are not seen.
  static const bool on = DebugDumpWanted(std::getenv("DEBUG"));
  return on;
}

std::string MaskSecrets(std::string_view body) {
  // Parsing without exceptions yields a discarded value on bad input. The ordered form keeps
  // member order, so the masked body reads like the sent one.
  auto json = nlohmann::ordered_json::parse(body, nullptr, false);
  if (json.is_discarded()) return std::string(body);
  Mask(json);
  return json.dump();
}

void DumpRequest(std::ostream& out, std::string_view url, std::string_view body) {
  out << "request url: " << url << "\n"
      << "request body: " << MaskSecrets(body) << "\n";
}

void DumpResponse(std::ostream& out, const curl::Response& response) {
  // Grouping by name in a std::map prints the header names sorted and gathers repeated headers
  // into one array.
  std::map<std::string, std::vector<std::string>> headers;
  for (const auto& [name, value] : response.headers) headers[name].push_back(value);
  out << "response status: " << response.StatusText() << "\n"
      << "response headers:\n"
      << nlohmann::json(headers).dump(2) << "\n"
      << "response body:\n"
      << MaskSecrets(response.body) << "\n\n";
  out.flush();
}

}  // namespace pellar::qozcloud
