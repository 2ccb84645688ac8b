#pragma once
// A real WebSocket client for tests, over loopback. Every operation gives up after a
// time-out, so a broken server fails a test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/errors/error.h"
#include "testing/eventually.h"

namespace pellar::rpc::testing {

class WsClient {
 public:
  struct Options {
    std::string id;      // the query key "id"; none when empty
    std::string origin;  // the "Origin" header; none when empty
    std::chrono::milliseconds timeout = pellar::testing::kPatience;
  };
  // Connects to ws://127.0.0.1:port/?id=...; the error names the HTTP status of a refusal
  // ("status 403").
  static Result<std::unique_ptr<WsClient>> Connect(std::uint16_t port, Options options);
  ~WsClient();

  Status Send(const std::string& text);
  // The next text message; fails with "closed <code>" when the server closed the connection.
  Result<std::string> Read();
  // Closes with the given code.
  void Close(int code = 1000);

 private:
  struct State;
  explicit WsClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The HTTP status that a plain GET of "/" (no WebSocket handshake) is answered with.
int PlainGetStatus(std::uint16_t port);

}  // namespace pellar::rpc::testing
