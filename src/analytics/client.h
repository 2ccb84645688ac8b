#pragma once
// Reports sign-in, sign-out and upload outcomes to the web-analytics service: a bus
// subscriber that turns each event into one measurement-protocol request, sent on its own
// receiver thread one after another (never on the publisher's thread).

#include <memory>
#include <string>

#include "account/store.h"
#include "ga4/client.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"

namespace pellar::analytics {

struct Settings {
  std::string measurement_id;  // "G-" and 10 letters and digits
  std::string api_secret;
  ga4::ClientOptions ga;
};

struct Options {
  bus::Bus* bus = nullptr;  // the process's bus when null
  std::string app_version;  // the program's version when empty
};

class Client {
 public:
  // Subscribes to BusLoggedIn, BusLoggedOut, BusUploadSucceeded and BusUploadFailed at
  // priority 1. When the measurement client cannot be made (a setting missing or malformed),
  // "could not create GA4 client" is logged and nothing is ever sent.
  static std::unique_ptr<Client> New(const Settings& settings, account::Store& account,
                                     Options options = {});
  ~Client();  // unsubscribes, then sends what was already received
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

 private:
  Client(std::unique_ptr<ga4::Client> ga, account::Store& account, Options options);
  void Handle(const bus::Event& event);

  std::unique_ptr<ga4::Client> ga_;
  account::Store& account_;
  const Options options_;
  bus::Bus& bus_;
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

}  // namespace pellar::analytics
