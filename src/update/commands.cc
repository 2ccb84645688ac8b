#include "update/commands.h"

namespace pellar::update {
namespace {

// The release look-up of a check on request ends after this; the download goes on.
constexpr auto kLookupTimeout = std::chrono::seconds(10);

struct Services {
  Service* service;
};

Result<rpc::Data> Check(const Services& services) {
  Context ctx = Context::WithTimeout(Context::Background(), kLookupTimeout);
  return rpc::Data(nlohmann::json(services.service->Check(ctx)));
}

Result<rpc::Data> Status(const Services& services) {
  return rpc::Data(nlohmann::json(services.service->Status()));
}

}  // namespace

rpc::CommandTable Commands(Service& service) {
  return rpc::Table("update", Services{&service}, {{"check", Check}, {"status", Status}});
}

}  // namespace pellar::update
