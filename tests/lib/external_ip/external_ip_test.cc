// The external-address look-up against stand-in address services.

#include "lib/external_ip/external_ip.h"

#include <gtest/gtest.h>

#include "fakes/http_server.h"
#include "testing/eventually.h"

namespace pellar::external_ip {
namespace {

// A service answering every request with `status` and `body`.
std::unique_ptr<fakes::HttpServer> Service(int status, std::string body) {
  auto server = fakes::HttpServer::Start().value();
  server->Handle([=](const fakes::HttpRequest&) { return fakes::HttpReply{status, {}, body}; });
  return server;
}

TEST(ExternalIPTest, TakesTheFirstAddressOfTheFirstServiceThatHasOne) {
  auto refusing = fakes::RefusingPort::Open().value();
  auto no_address = Service(200, "no address here");
  auto error_status = Service(500, "oops, you are 203.0.113.7 anyway");
  auto plain = Service(200, "198.51.100.1\n");
  curl::Client http{{.connect_timeout = pellar::testing::kPatience}};
  struct Case {
    std::vector<std::string> services;
    std::string want;
  } cases[] = {
      {{"http://" + refusing.host() + "/", no_address->url() + "/", plain->url() + "/ip"},
       "198.51.100.1"},
      {{error_status->url(), plain->url()}, "203.0.113.7"},  // whatever the status
      {{no_address->url(), "http://" + refusing.host()}, ""},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExternalIP(http, c.services, Context::Background()), c.want);
  // Any one character stands between the runs of digits.
  auto odd = Service(200, "ip=10-0-0-1;");
  EXPECT_EQ(ExternalIP(http, {odd->url()}, Context::Background()), "10-0-0-1");
}

}  // namespace
}  // namespace pellar::external_ip
