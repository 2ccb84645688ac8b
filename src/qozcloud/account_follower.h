#pragma once
// Clears the storage client's account on BusLogoutRequested. The account service hands the
// client a sign-in's storage token and hosts itself, before it announces the sign-in
// (account::Account::SetStorageDetails), and again when they move.

#include "account/info.h"
#include "lib/bus/event.h"
#include "qozcloud/client.h"

namespace pellar::qozcloud {

// The client's view of a signed-in account: its e-mail, storage hosts and storage token.
Account AccountOf(const account::Info& info);

class AccountFollower : public bus::Subscriber {
 public:
  // Subscribes on the process's bus; `client` outlives the follower.
  explicit AccountFollower(Client& client);
  ~AccountFollower() override;  // unsubscribes
  void Receive(const bus::EventPtr& event) override;

 private:
  Client& client_;
};

}  // namespace pellar::qozcloud
