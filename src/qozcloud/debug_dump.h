#pragma once
// The "DEBUG" dump: with DEBUG=true in the environment at start, every storage command and its
// answer are printed, the values of "token", "password" and "crypted" masked in both.

#include <ostream>
#include <string>
#include <string_view>

#include "lib/curl/client.h"

namespace pellar::qozcloud {

// Whether a value of "DEBUG" turns the dump on: exactly "true".
bool DebugDumpWanted(const char* value);
// The process's choice, read from the environment once.
bool DebugDumpOn();

// `body` with the values of the secret keys replaced at any depth; a body that is not JSON is
// returned as it is.
std::string MaskSecrets(std::string_view body);

void DumpRequest(std::ostream& out, std::string_view url, std::string_view body);
void DumpResponse(std::ostream& out, const curl::Response& response);

}  // namespace pellar::qozcloud
