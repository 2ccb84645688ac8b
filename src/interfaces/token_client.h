#pragma once
// The access-token provider of the signed-in account, for the library sync's calls and the
// requests made in the user's name.

#include <string>

#include "lib/errors/error.h"

namespace pellar::interfaces {

class TokenClient {
 public:
  virtual ~TokenClient() = default;
  // The current access token; empty when none is stored.
  virtual std::string Get() = 0;
  // Obtains and stores a new access token.
  virtual Status Refresh() = 0;
  // The access token for a request made now: the stored one, renewed first when it expires
  // within the validity margin; empty when none is stored.
  virtual Result<std::string> Fresh() { return Get(); }
};

}  // namespace pellar::interfaces
