#pragma once
// The library's commands served over a real WebSocket on loopback, against the library file of
// LibraryTest (its tables made).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "db/library/commands/commands.h"
#include "fixture.h"
#include "rpc/registry.h"
#include "rpc/ws_client.h"
#include "rpc/ws_server.h"

namespace pellar::library {

struct LibraryWsOptions {
  // Zero: tests repeat requests at will.
  std::chrono::milliseconds rate_window{0};
};

class LibraryWsTest : public LibraryTest {
 protected:
  explicit LibraryWsTest(LibraryWsOptions options = {}) : options_(options) {}

  void SetUp() override {
    LibraryTest::SetUp();
    CreateTables(*driver_);
    registry_.SetCommands(Commands(
        Library(*driver_), [this] { return storage_client_; }, [this] { return uploader_; }));
    server_ = std::make_unique<rpc::WSServer>(
        rpc::ServerOptions{.registry = &registry_, .rate_window = options_.rate_window});
    auto port = server_->Listen();
    ASSERT_TRUE(port) << port.error().message();
    auto client = rpc::testing::WsClient::Connect(*port, {.id = "app"});
    ASSERT_TRUE(client) << client.error().message();
    ws_ = std::move(*client);
  }
  void TearDown() override {
    ws_.reset();
    server_.reset();
    LibraryTest::TearDown();
  }

  // The reply {uuid, cmd, data, error} to the request, parsed; null when none came.
  nlohmann::json Request(const std::string& uuid, const std::string& cmd,
                         const nlohmann::json& params) {
    const std::string reply = RequestText(uuid, cmd, params);
    return reply.empty() ? nlohmann::json() : nlohmann::json::parse(reply);
  }
  // The reply's text as it came; empty when none came.
  std::string RequestText(const std::string& uuid, const std::string& cmd,
                          const nlohmann::json& params) {
    EXPECT_TRUE(ws_->Send(nlohmann::json{{"uuid", uuid}, {"cmd", cmd}, {"params", params}}.dump()));
    auto reply = ws_->Read();
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? *reply : std::string();
  }

  // What the commands reach; null: no such service.
  interfaces::ArtworkUploader* uploader_ = nullptr;
  interfaces::StorageClient* storage_client_ = nullptr;

 private:
  const LibraryWsOptions options_;
  rpc::Registry registry_;  // outlives the server
  std::unique_ptr<rpc::WSServer> server_;
  std::unique_ptr<rpc::testing::WsClient> ws_;
};

}  // namespace pellar::library
