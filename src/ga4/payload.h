#pragma once
// The body of one request of the measurement protocol.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellar::ga4 {

struct ValueItem {
  std::string value;
};

struct Event {
  std::string name;
  std::map<std::string, std::string> params;  // left out when empty
};

struct Payload {
  std::string client_id;
  std::string user_id;
  std::vector<Event> events;
  std::map<std::string, ValueItem> user_properties;  // left out when empty
  bool non_personalized_ads = false;                 // always written
  std::string validation_behavior;                   // left out when empty
};

// The JSON text, keys in the protocol's order: "clientId", "userId", "events",
// "userProperties", "nonPersonalizedAds", "validationBehavior".
std::string Encode(const Payload& payload);

}  // namespace pellar::ga4
