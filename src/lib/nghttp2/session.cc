/*
 * Wraps an nghttp2 session that works on memory buffers rather than a socket. Receive passes bytes
 * read to the library, whose callbacks, through Callbacks, forward headers, data, stream closes
 * and GOAWAY to the SessionHandler. The Submit and control calls only queue frames, which reach
 * the peer once Drain has collected them as bytes for the caller to write. A response or request
 * body comes from a Body read by ReadBody, which defers the stream until Resume when it has
 * nothing more.
 */
#include "lib/nghttp2/session.h"

#include <cstring>

namespace pellar::nghttp2 {

namespace {

constexpr uint32_t kInitialPeerMaxStreams = 100;

Error Http2Error(std::string_view context, int code) {
  return Error(std::string(context) + ": " + nghttp2_strerror(code));
}

// No NO_COPY flag is set, so nghttp2 copies names and values during the submit call and the vector
// and `headers` need only last through it.
std::vector<nghttp2_nv> ToNv(const Headers& headers) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(headers.size());
  for (const auto& h : headers)
    nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(h.name.data())),
                  reinterpret_cast<uint8_t*>(const_cast<char*>(h.value.data())), h.name.size(),
                  h.value.size(), NGHTTP2_NV_FLAG_NONE});
  return nv;
}

// Feeds a Body to nghttp2, deferring while the owner has nothing more yet.
ssize_t ReadBody(nghttp2_session* session, int32_t stream, uint8_t* buf, size_t length,
                 uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* body = static_cast<Body*>(source->ptr);
  // Copies the unsent part, up to `length`: with 10 bytes of data, 4 sent and length 16384, n = 6
  // and `sent` becomes 10.
  size_t n = std::min(length, body->data.size() - body->sent);
  std::memcpy(buf, body->data.data() + body->sent, n);
  body->sent += n;
  if (body->sent == body->data.size()) {
    if (!body->end) {
      // Everything queued is sent but more is to come: the stream waits until Resume is called.
      if (n == 0) return NGHTTP2_ERR_DEFERRED;
      return static_cast<ssize_t>(n);
    }
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    if (!body->trailers.empty()) {
      auto nv = ToNv(body->trailers);
      // The trailers' HEADERS frame carries END_STREAM, so the last DATA frame must not; if
      // submitting fails, that DATA frame ends the stream without trailers.
      if (nghttp2_submit_trailer(session, stream, nv.data(), nv.size()) == 0)
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
    }
  }
  return static_cast<ssize_t>(n);
}

// The provider holds the raw pointer, so the Body must live until its stream has sent everything.
nghttp2_data_provider Provider(Body* body) {
  nghttp2_data_provider provider;
  provider.source.ptr = body;
  provider.read_callback = ReadBody;
  return provider;
}

}  // namespace

// Static trampolines: the user pointer is the Session given to nghttp2 in Create.
struct Callbacks {
  static SessionHandler& Handler(void* user) { return static_cast<Session*>(user)->handler_; }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t name_len, const uint8_t* value, size_t value_len, uint8_t,
                      void* user) {
    // Only fields of HEADERS frames are reported; other frames that carry headers are passed over.
    if (frame->hd.type == NGHTTP2_HEADERS)
      Handler(user).OnHeader(frame->hd.stream_id, {reinterpret_cast<const char*>(name), name_len},
                             {reinterpret_cast<const char*>(value), value_len});
    return 0;
  }

  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // A HEADERS frame with END_STREAM means a request or response without a body; for DATA, only
    // the frame that ends the stream is reported here, its bytes having come through OnData.
    const bool end = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    if (frame->hd.type == NGHTTP2_HEADERS) Handler(user).OnHeaders(frame->hd.stream_id, end);
    if (frame->hd.type == NGHTTP2_DATA && end) Handler(user).OnEndOfData(frame->hd.stream_id);
    return 0;
  }

  // A GOAWAY is told as it begins, before the session closes the streams it leaves out, so
  // that a call sent again from those goes to another connection.
  static int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user) {
    if (hd->type == NGHTTP2_GOAWAY) Handler(user).OnGoAway();
    return 0;
  }

  static int OnData(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t len,
                    void* user) {
    Handler(user).OnData(stream, {reinterpret_cast<const char*>(data), len});
    return 0;
  }

  static int OnClose(nghttp2_session*, int32_t stream, uint32_t error_code, void* user) {
    Handler(user).OnStreamClose(stream, error_code);
    return 0;
  }
};

Result<std::unique_ptr<Session>> Session::Create(Side side, SessionHandler& handler,
                                                 const SessionOptions& options) {
  // The Session is made first so that its address, fixed inside the unique_ptr, can be the user
  // pointer.
  std::unique_ptr<Session> self(new Session(handler));
  nghttp2_session_callbacks* callbacks = nullptr;
  if (int rc = nghttp2_session_callbacks_new(&callbacks); rc != 0)
    return Fail(Http2Error("could not make HTTP/2 callbacks", rc));
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::OnFrame);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, Callbacks::OnBeginFrame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::OnData);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::OnClose);
  nghttp2_option* option = nullptr;
  if (int rc = nghttp2_option_new(&option); rc != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return Fail(Http2Error("could not make HTTP/2 options", rc));
  }
  // Until the peer's SETTINGS arrive, open no more streams than servers commonly allow;
  // streams beyond the peer's limit wait in the session's queue.
  nghttp2_option_set_peer_max_concurrent_streams(option, kInitialPeerMaxStreams);
  // nghttp2 copies the callbacks and options into the session, which is why both are deleted just
  // after.
  int rc = side == Side::kClient
               ? nghttp2_session_client_new2(&self->session_, callbacks, self.get(), option)
               : nghttp2_session_server_new2(&self->session_, callbacks, self.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rc != 0) return Fail(Http2Error("could not make an HTTP/2 session", rc));

  // The most streams the peer may open to this side, and the receive window of each stream.
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options.max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, options.stream_window},
  };
  if ((rc = nghttp2_submit_settings(self->session_, NGHTTP2_FLAG_NONE, settings, 2)) != 0)
    return Fail(Http2Error("could not send HTTP/2 settings", rc));
  // Stream 0 is the connection: nghttp2 sends a WINDOW_UPDATE for the difference from the default
  // 65535, so 1048576 gives 983041.
  nghttp2_session_set_local_window_size(self->session_, NGHTTP2_FLAG_NONE, 0,
                                        static_cast<int32_t>(options.connection_window));
  return self;
}

Session::~Session() { nghttp2_session_del(session_); }

// A negative id is an nghttp2 error code; `body`, when given, must outlive the stream.
Result<int32_t> Session::SubmitRequest(const Headers& headers, Body* body) {
  auto nv = ToNv(headers);
  nghttp2_data_provider provider = Provider(body);
  int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(),
                                      body ? &provider : nullptr, nullptr);
  if (id < 0) return Fail(Http2Error("could not start an HTTP/2 stream", id));
  return id;
}

Status Session::SubmitResponse(int32_t stream, const Headers& headers, Body* body) {
  auto nv = ToNv(headers);
  nghttp2_data_provider provider = Provider(body);
  int rc =
      nghttp2_submit_response(session_, stream, nv.data(), nv.size(), body ? &provider : nullptr);
  if (rc != 0) return Fail(Http2Error("could not answer an HTTP/2 stream", rc));
  return {};
}

// Called when a deferred Body gets more data or its end, so ReadBody is asked again.
void Session::Resume(int32_t stream) { nghttp2_session_resume_data(session_, stream); }

void Session::Reset(int32_t stream, uint32_t error_code) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, error_code);
}

void Session::GoAway(int32_t last_stream) {
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, last_stream, NGHTTP2_NO_ERROR, nullptr, 0);
}

void Session::Terminate(uint32_t error_code) {
  nghttp2_session_terminate_session(session_, error_code);
}

// Handler callbacks run during this call, before it returns.
Status Session::Receive(std::string_view bytes) {
  ssize_t rc = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
  if (rc < 0) return Fail(Http2Error("HTTP/2 protocol error", static_cast<int>(rc)));
  return {};
}

Status Session::Drain(std::string& out) {
  for (;;) {
    const uint8_t* data = nullptr;
    // `data` points into nghttp2's buffer and stays valid only until the next call, so it is
    // copied before looping.
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return Fail(Http2Error("HTTP/2 send failed", static_cast<int>(n)));
    // Nothing more is queued, or flow control or a deferred body holds the rest back.
    if (n == 0) return {};
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
}

// False once nghttp2 neither expects to read nor has anything to write, for example after a GOAWAY
// has been sent and the streams are done.
bool Session::Alive() const {
  return nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_);
}

}  // namespace pellar::nghttp2
