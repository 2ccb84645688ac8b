#pragma once
// The secrets of one sign-in: the random `state` that ties the callback to the sign-in that
// asked for it, and the PKCE code verifier whose S256 challenge goes into the authorization
// address.

#include <string>

#include "lib/errors/error.h"

namespace pellar::account {

struct SignInState {
  std::string state;
  std::string code_verifier;

  // Fresh random values (32 bytes each, URL-safe base64).
  static Result<SignInState> New();
  // The S256 code challenge of the verifier.
  std::string CodeChallenge() const;
};

}  // namespace pellar::account
