/*
 * Turns the account service's sign-in details into the storage client's account and clears that
 * account when the bus announces a logout request. Each follower subscribes when constructed and
 * unsubscribes when destroyed.
 */
#include "qozcloud/account_follower.h"

#include "lib/bus/bus.h"

namespace pellar::qozcloud {

Account AccountOf(const account::Info& info) {
  return {.email = info.email, .profile = {.clouds = info.servers, .token = info.cloud_token}};
}

AccountFollower::AccountFollower(Client& client) : client_(client) {
  bus::Subscribe(this, 0, {bus::BusLogoutRequested});
}

AccountFollower::~AccountFollower() { bus::Unsubscribe(this, {bus::BusLogoutRequested}); }

// Runs under the bus's lock: only the account is swapped.
void AccountFollower::Receive(const bus::EventPtr& event) {
  if (event->type == bus::BusLogoutRequested) client_.UnsetAccountData();
}

}  // namespace pellar::qozcloud
