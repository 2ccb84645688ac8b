#pragma once
// The access token of the signed-in account, as the library sync and the authorised HTTP
// requests ask for it.

#include "interfaces/token_client.h"

namespace pellar::account {

class Account;

class TokenSource : public interfaces::TokenClient {
 public:
  explicit TokenSource(Account& account) : account_(account) {}
  std::string Get() override;
  Status Refresh(const std::string& refused) override;
  Result<std::string> Fresh() override;

 private:
  Account& account_;
};

}  // namespace pellar::account
