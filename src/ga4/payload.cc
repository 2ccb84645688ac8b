/*
 * Turns a Payload into the protocol's JSON text. ordered_json keeps keys in the order they are
 * inserted, which gives the key order that the protocol expects.
 */
#include "ga4/payload.h"

namespace pellar::ga4 {

std::string Encode(const Payload& payload) {
  using nlohmann::ordered_json;
  ordered_json body;
  body["clientId"] = payload.client_id;
  body["userId"] = payload.user_id;
  ordered_json events = ordered_json::array();
  for (const Event& event : payload.events) {
    ordered_json e;
    e["name"] = event.name;
    // A parameter map becomes a JSON object with its keys in the map's sorted order.
    if (!event.params.empty()) e["params"] = event.params;
    events.push_back(std::move(e));
  }
  body["events"] = std::move(events);
  if (!payload.user_properties.empty()) {
    ordered_json properties = ordered_json::object();
    for (const auto& [name, item] : payload.user_properties)
      properties[name] = {{"value", item.value}};
    body["userProperties"] = std::move(properties);
  }
  body["nonPersonalizedAds"] = payload.non_personalized_ads;
  if (!payload.validation_behavior.empty())
    body["validationBehavior"] = payload.validation_behavior;
  // Invalid UTF-8 (an error text from outside) is replaced rather than failing the event.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pellar::ga4
