#include "account/commands.h"

namespace pellar::account {
namespace {

struct Services {
  Account* account;
  bus::Bus* bus;
};

Result<rpc::Data> Login(const Services& services, const rpc::Cmd&) {
  services.bus->Publish(bus::BusLoginRequested);
  return rpc::Data();
}

Result<rpc::Data> Logout(const Services& services, const rpc::Cmd&) {
  services.bus->Publish(bus::BusLogoutRequested);
  return rpc::Data();
}

Result<rpc::Data> GetInfo(const Services& services, const rpc::Cmd&) {
  Info info = services.account->GetInfo();
  return rpc::Data(nlohmann::json{
      {"userId", info.user_id},
      {"email", info.email},
      {"firstName", info.first_name},
      {"lastName", info.last_name},
      {"servers", info.servers.empty() ? nlohmann::json() : nlohmann::json(info.servers)},
      {"gaParams", {{"cid", info.ga_params.cid}, {"uid", info.ga_params.uid}}}});
}

Result<rpc::Data> IsAuthorized(const Services& services, const rpc::Cmd&) {
  return rpc::Data(services.account->IsAuthorized());
}

}  // namespace

rpc::CommandTable Commands(Account& account, bus::Bus& bus) {
  return rpc::Table(
      "account", Services{&account, &bus},
      {{"login", Login}, {"logout", Logout}, {"getInfo", GetInfo}, {"isAuthorized", IsAuthorized}});
}

}  // namespace pellar::account
