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
  return rpc::Table(
      "update", Services{&service},
      {{"check", Check,
        "at status 0 (idle), looks for a newer release now (within 10 s) and answers 2 "
        "(downloading) when it found one, the download going on, else 0; at any other status (a "
        "check or download under way, one downloaded, or 4 after a failed download, until the "
        "periodic check starts over) answers it and asks nothing",
        CheckBound},
       {"status", Status,
        "the update status as a number: 0 idle, 1 checking, 2 downloading, 3 downloaded (installed "
        "at the next start), 4 error; the `update.status` pushes give these as names"}});
}

}  // namespace pellar::update
