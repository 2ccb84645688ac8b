/*
 * Turns bus events about sign-in, sign-out and upload outcomes into GA4 measurement events. New
 * builds the GA4 client, which may be absent, and subscribes the receiver. The receiver calls
 * Handle for each event; Handle reads the stored account for the client and user ids and sends one
 * event. The destructor unsubscribes before it destroys the receiver.
 */
#include "analytics/client.h"

#include "app/version.h"
#include "lib/log/log.h"
#include "lib/utils/logger.h"

namespace pellar::analytics {
namespace {

constexpr std::initializer_list<bus::EventType> kEvents = {
    bus::BusLoggedIn, bus::BusLoggedOut, bus::BusUploadSucceeded, bus::BusUploadFailed};

// The text of an upload failure, in whichever form the publisher sent it.
std::optional<std::string> FailureText(const std::any& data) {
  // Error and std::string payloads are accepted; any other payload yields no text, and the event
  // is then sent without an error parameter.
  if (const Error* error = std::any_cast<Error>(&data)) return error->message();
  if (const std::string* text = std::any_cast<std::string>(&data)) return *text;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Client> Client::New(const Settings& settings, account::Store& account,
                                    Options options) {
  auto ga = ga4::Client::New(settings.measurement_id, settings.api_secret, settings.ga);
  // A failed GA4 client is logged, not returned: the Client is still made with a null ga_, and
  // Handle then drops every event.
  if (!ga) log::Error("could not create GA4 client", {{"error", ga.error()}});
  std::unique_ptr<Client> client(
      new Client(ga ? std::move(*ga) : nullptr, account, std::move(options)));
  // Subscribes only once the Client is fully built, because the receiver's callback captures this.
  client->bus_.Subscribe(client->receiver_.get(), 1, kEvents);
  return client;
}

// bus_ reads options_, so options_ must be initialised first; the members' declared order in the
// class keeps it so.
Client::Client(std::unique_ptr<ga4::Client> ga, account::Store& account, Options options)
    : ga_(std::move(ga)),
      account_(account),
      options_(std::move(options)),
      bus_(options_.bus ? *options_.bus : bus::BusInstance()),
      receiver_(std::make_unique<bus::BaseReceiver>(
          [this](const bus::Event& event) { Handle(event); }, &utils::ErrorLogger())) {}

Client::~Client() {
  // Unsubscribing before the reset means no new events arrive while the receiver shuts down, and
  // ga_ and account_ are still alive meanwhile.
  bus_.Unsubscribe(receiver_.get(), kEvents);
  receiver_.reset();
}

void Client::Handle(const bus::Event& event) {
  if (!ga_) return;
  account::Info info = account_.Get();
  // These parameters go with the sign-in, sign-out and upload-success events; upload_error carries
  // only its error text.
  const std::map<std::string, std::string> common = {
      {"platform", "windows"},
      {"arch", "amd64"},
      {"appVersion", options_.app_version.empty() ? kVersion : options_.app_version}};
  ga4::Event measured;
  switch (event.type) {
    case bus::BusLoggedIn:
      measured = {"logged_in", common};
      break;
    case bus::BusLoggedOut:
      // The stored account is already empty: the event carries the one that signed out.
      if (const account::Info* before = std::any_cast<account::Info>(&event.data)) info = *before;
      measured = {"logged_out", common};
      break;
    case bus::BusUploadSucceeded:
      measured = {"upload_success", common};
      break;
    case bus::BusUploadFailed:
      measured.name = "upload_error";
      if (auto text = FailureText(event.data)) measured.params = {{"error", *text}};
      break;
    default:
      return;
  }
  // The ids come from the account read above or, for a sign-out, from the account the event
  // carried.
  ga4::Payload payload{.client_id = info.ga_params.cid,
                       .user_id = info.ga_params.uid,
                       .events = {std::move(measured)}};
  if (auto sent = ga_->Send(payload); !sent)
    log::Warn("could not send GA event: " + sent.error().message());
}

}  // namespace pellar::analytics
