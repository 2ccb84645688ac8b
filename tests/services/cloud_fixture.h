/*
 * Starts a fake cloud for each test and a gRPC channel to its server, using the server's target
 * and root certificates. Tests then build clients on channel_ and inspect cloud_ directly.
 */
#pragma once
// A fake cloud on loopback and a channel to it, for the service client tests.

#include <gtest/gtest.h>

#include "fakes/cloud_service.h"
#include "grpc/channel.h"

namespace pellar::testing {

class CloudTest : public ::testing::Test {
 protected:
  // The cloud must start first because the channel needs its target and roots_pem. A failed ASSERT
  // returns from SetUp early and leaves the later members empty.
  void SetUp() override {
    auto cloud = fakes::FakeCloud::Start();
    ASSERT_TRUE(cloud) << cloud.error().message();
    cloud_ = std::move(*cloud);
    auto channel = grpc::Channel::Create(
        {.target = cloud_->server().target(), .roots_pem = cloud_->server().roots_pem()});
    ASSERT_TRUE(channel) << channel.error().message();
    channel_ = std::move(*channel);
  }

  static qozcloud::protobuf::ObjectId Id(int n) {
    qozcloud::protobuf::ObjectId id;
    // Eleven 0x01 bytes, then n as the twelfth, so each n from 0 to 255 gives a distinct 12-byte
    // id.
    id.set_id(std::string(11, '\x01') + static_cast<char>(n));
    return id;
  }

  Context background_ = Context::Background();
  std::unique_ptr<fakes::FakeCloud> cloud_;
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace pellar::testing
