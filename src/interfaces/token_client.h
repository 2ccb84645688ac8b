#pragma once
// The access-token provider of the signed-in account, for the library sync's calls and the
// requests made in the user's name (interfaces/authorized_client.h). Both take the token for
// a call through Fresh and renew a refused one through Refresh: one token, one renewal policy.

#include <string>

#include "lib/errors/error.h"

namespace pellar::interfaces {

class TokenClient {
 public:
  virtual ~TokenClient() = default;
  // The current access token; empty when none is stored.
  virtual std::string Get() = 0;
  // Obtains and stores a new access token in place of `refused`, the one a service refused.
  // When the stored token is no longer `refused` (renewed meanwhile) it is kept and nothing is
  // asked, so the requests refused with one token together renew it once.
  virtual Status Refresh(const std::string& refused) = 0;
  // The access token for a request made now: the stored one, renewed first when it expires
  // within the validity margin; empty when none is stored. The renewal's error when it fails.
  virtual Result<std::string> Fresh() = 0;
};

}  // namespace pellar::interfaces
