#include "update/commands.h"

namespace pellar::update {
namespace {

// A check on request answers within this, and its release look-up ends after it; the
// download goes on.
constexpr auto kLookupTimeout = std::chrono::seconds(10);

struct Services {
  Service* service;
};

// The parent of each check's run: past it the reply is "context deadline exceeded".
Context CheckBound() { return Context::WithTimeout(Context::Background(), kLookupTimeout); }

Result<rpc::Data> Check(const Services& services) {
  // Without requests no check can run: said, rather than answered as nothing newer.
  if (Status fetch = services.service->updater().CanFetch(); !fetch)
    return std::unexpected(fetch.error().wrap("could not check for updates"));
  Context ctx = Context::WithTimeout(Context::Background(), kLookupTimeout);
  return rpc::Data(nlohmann::json(services.service->Check(ctx)));
}

Result<rpc::Data> Status(const Services& services) {
  return rpc::Data(nlohmann::json(services.service->Status()));
}

}  // namespace

rpc::CommandTable Commands(Service& service) {
  return rpc::Table("update", Services{&service},
                    {{"check", Check, CheckBound}, {"status", Status}});
}

}  // namespace pellar::update
