/*
 * Forwards each token request to the Account it was built on: the current token, a refresh after a
 * refusal, or a fresh one.
 */
#include "account/token_source.h"

#include "account/account.h"

namespace pellar::account {

std::string TokenSource::Get() { return account_.AccessToken(); }

Status TokenSource::Refresh(const std::string& refused) { return account_.Refresh(refused); }

Result<std::string> TokenSource::Fresh() { return account_.FreshAccessToken(); }

}  // namespace pellar::account
