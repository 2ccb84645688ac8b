#pragma once
// One HTTP/2 session (client or server side) over libnghttp2, with no I/O of
// its own: bytes read from the peer go in through Receive, bytes for the peer
// come out through Drain. Events reach a SessionHandler on the calling thread.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::nghttp2 {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The outgoing body of one stream. The owner keeps it alive until the stream
// closes, appends to `data` and calls Session::Resume; once `end` is set and
// all of `data` is sent the stream's sending side ends, with `trailers` as a
// last HEADERS frame when there are any.
struct Body {
  std::string data;
  size_t sent = 0;
  bool end = false;
  Headers trailers;
};

class SessionHandler {
 public:
  virtual ~SessionHandler() = default;
  // A header field of a HEADERS frame (request, response or trailers).
  virtual void OnHeader(int32_t stream, std::string_view name, std::string_view value) = 0;
  // A HEADERS frame is complete; `end_stream` when the peer sends no more.
  virtual void OnHeaders(int32_t stream, bool end_stream) = 0;
  virtual void OnData(int32_t stream, std::string_view data) = 0;
  // The peer's DATA ended its side of the stream.
  virtual void OnEndOfData(int32_t stream) = 0;
  // The stream is gone; `error_code` is 0 after a normal end.
  virtual void OnStreamClose(int32_t stream, uint32_t error_code) = 0;
  // The peer will start no more streams (GOAWAY); those open may finish.
  virtual void OnGoAway() {}
};

enum class Side { kClient, kServer };

struct SessionOptions {
  uint32_t stream_window = 16 << 20;      // bytes each stream may send us ahead
  uint32_t connection_window = 64 << 20;  // the same for the whole connection
  uint32_t max_concurrent_streams = 1000;
};

class Session {
 public:
  static Result<std::unique_ptr<Session>> Create(Side side, SessionHandler& handler,
                                                 const SessionOptions& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts a request; `body` null sends END_STREAM with the headers.
  Result<int32_t> SubmitRequest(const Headers& headers, Body* body);
  // Answers a request; `body` null sends END_STREAM with the headers.
  Status SubmitResponse(int32_t stream, const Headers& headers, Body* body);
  // More of a stream's body is ready (or it has ended).
  void Resume(int32_t stream);
  void Reset(int32_t stream, uint32_t error_code);
  // Tells the peer to start no stream after `last_stream` (a graceful GOAWAY).
  void GoAway(int32_t last_stream);
  // Ends the connection: GOAWAY, after which no new stream starts.
  void Terminate(uint32_t error_code);

  Status Receive(std::string_view bytes);
  // Appends everything the session wants to send to `out`.
  Status Drain(std::string& out);
  // False once neither side has anything more to say.
  bool Alive() const;

 private:
  explicit Session(SessionHandler& handler) : handler_(handler) {}
  friend struct Callbacks;
  SessionHandler& handler_;
  nghttp2_session* session_ = nullptr;
};

}  // namespace pellar::nghttp2
