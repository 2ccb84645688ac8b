#pragma once
// How the account service reads and writes its information.

#include "account/info.h"
#include "lib/errors/error.h"

namespace pellar::account {

class Store {
 public:
  virtual ~Store() = default;
  virtual Info Get() = 0;
  virtual Status Set(const Info& info) = 0;
};

}  // namespace pellar::account
