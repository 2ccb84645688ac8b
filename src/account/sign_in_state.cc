/*
 * Draws the sign-in's state and PKCE verifier from 32 random bytes each, failing if either draw
 * fails, and derives the challenge as URL-safe base64 of the verifier's SHA-256.
 */
#include "account/sign_in_state.h"

#include "lib/openssl/base64.h"
#include "lib/openssl/random.h"
#include "lib/openssl/sha256.h"

namespace pellar::account {

Result<SignInState> SignInState::New() {
  auto state = openssl::RandomBytes(32);
  if (!state) return Fail(state.error());
  auto verifier = openssl::RandomBytes(32);
  if (!verifier) return Fail(verifier.error());
  return SignInState{openssl::Base64Url(*state), openssl::Base64Url(*verifier)};
}

std::string SignInState::CodeChallenge() const {
  return openssl::Base64Url(openssl::Sha256(code_verifier));
}

}  // namespace pellar::account
