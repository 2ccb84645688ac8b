#include "account/token_source.h"

#include "account/account.h"

namespace pellar::account {

std::string TokenSource::Get() { return account_.AccessToken(); }

Status TokenSource::Refresh() { return account_.Refresh(); }

}  // namespace pellar::account
