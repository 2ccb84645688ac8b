#pragma once
// The interface's commands of the type "account", as start-up registers them.

#include "account/account.h"
#include "lib/bus/bus.h"
#include "rpc/function_command.h"

namespace pellar::account {

// In registration order; none reads parameters:
// "login": publishes BusLoginRequested on `bus` and answers nothing; the account then
//   announces the valid token or starts a sign-in on its own thread.
// "logout": publishes BusLogoutRequested and answers nothing.
// "getInfo": {"userId", "email", "firstName", "lastName", "servers", "gaParams": {"cid",
//   "uid"}} of the stored account, without its tokens; "servers" is null when empty.
// "isAuthorized": whether the stored token is valid.
rpc::CommandTable Commands(Account& account, bus::Bus& bus);

}  // namespace pellar::account
