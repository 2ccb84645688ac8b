/*
 * Registers the "account" commands. Each handler gets the Services pair bound in Commands. Login
 * and Logout only publish a request on the bus and return an empty Status, so their work runs
 * later on the account's receiver thread. GetInfo and IsAuthorized answer at once from the
 * account's stored state.
 */
#include "account/commands.h"

namespace pellar::account {
namespace {

struct Services {
  Account* account;
  bus::Bus* bus;
};

// Returns before anything happens; the outcome reaches the interface as pushes from the account.
Status Login(const Services& services) {
  services.bus->Publish(bus::BusLoginRequested);
  return {};
}

Status Logout(const Services& services) {
  services.bus->Publish(bus::BusLogoutRequested);
  return {};
}

Result<rpc::Data> GetInfo(const Services& services) {
  Info info = services.account->GetInfo();
  // Explicit null for no servers matches the null_when_empty encoding of Info's "servers", so {}
  // gives null and {"a"} gives ["a"]; no token member is copied.
  return rpc::Data(nlohmann::json{
      {"userId", info.user_id},
      {"email", info.email},
      {"firstName", info.first_name},
      {"lastName", info.last_name},
      {"servers", info.servers.empty() ? nlohmann::json() : nlohmann::json(info.servers)},
      {"gaParams", {{"cid", info.ga_params.cid}, {"uid", info.ga_params.uid}}}});
}

Result<rpc::Data> IsAuthorized(const Services& services) {
  return rpc::Data(services.account->IsAuthorized());
}

}  // namespace

rpc::CommandTable Commands(Account& account, bus::Bus& bus) {
  // The handlers reach the account and the bus only through the two pointers taken here.
  return rpc::Table("account", Services{&account, &bus},
                    {{"login", Login,
                      "starts the sign-in: `account.loggedIn` follows with a kept sign-in, else "
                      "`account.loginStart` with the account service's address"},
                     {"logout", Logout,
                      "signs out: the tokens are dropped and `account.loggedOut` pushed; the "
                      "library then sends its unsent changes (`library.signOutWaiting`), keeps "
                      "what is left for the next sign-in and is emptied (`library.signOutDone`)"},
                     {"getInfo", GetInfo,
                      "the signed-in user: {userId, email, firstName, lastName, servers, gaParams: "
                      "{cid, uid}} (empty when none)"},
                     {"isAuthorized", IsAuthorized, "true while a user is signed in"}});
}

}  // namespace pellar::account
