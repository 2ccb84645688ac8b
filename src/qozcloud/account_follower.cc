#include "qozcloud/account_follower.h"

#include "lib/bus/bus.h"
#include "lib/log/log.h"

namespace pellar::qozcloud {

Account AccountOf(const account::Info& info) {
  return {.email = info.email, .profile = {.clouds = info.servers, .token = info.cloud_token}};
}

AccountFollower::AccountFollower(Client& client) : client_(client) {
  bus::Subscribe(this, 0, {bus::BusLoggedIn, bus::BusLogoutRequested});
}

AccountFollower::~AccountFollower() {
  bus::Unsubscribe(this, {bus::BusLoggedIn, bus::BusLogoutRequested});
}

// Runs under the bus's lock: only the account is swapped.
void AccountFollower::Receive(const bus::EventPtr& event) {
  if (event->type == bus::BusLogoutRequested) {
    client_.UnsetAccountData();
    return;
  }
  if (const auto* info = std::any_cast<account::Info>(&event->data)) {
    client_.SetAccountData(AccountOf(*info));
    return;
  }
  log::Error("expect account.Info, got " + std::string(event->data.type().name()),
             {{"error", Error("unexpected data type")}});
}

}  // namespace pellar::qozcloud
