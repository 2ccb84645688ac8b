#pragma once
// A host name whose look-up fails on this machine without a question sent to any resolver:
// its first label is longer than the 63 bytes a DNS name may hold, so the C library refuses
// it once /etc/hosts has not named it, before it would make a query. Tests of name failures
// use it in place of a made-up name, whose look-up would leave the machine.

#include <string>

namespace pellar::testing {

inline std::string UnresolvableName() { return std::string(64, 'x') + ".invalid"; }

}  // namespace pellar::testing
