/*
 * Streams a GET body from a transfer thread to a single reader. Run stores the head and then each
 * chunk under mutex_, and Read drains chunks_. changed_ wakes whichever side is waiting: Open for
 * the head, the sink for room, Read for bytes. Close sets closed_, cancels ctx_ and joins the
 * thread; the destructor calls it.
 */
#include "download/tasks/http_body.h"

#include <algorithm>
#include <cstring>

namespace pellar::tasks {
namespace {

// How much of a body waits for its reader before the transfer pauses.
constexpr size_t kMaxBuffered = 1 << 20;

}  // namespace

Result<std::unique_ptr<HttpBody>> HttpBody::Open(const curl::Client& http, const std::string& url,
                                                 std::chrono::seconds idle_timeout) {
  std::unique_ptr<HttpBody> body(new HttpBody());
  HttpBody* b = body.get();
  // The thread holds a raw `b` and `http` by reference, so `http` must outlive the body; `url` is
  // copied.
  b->thread_ = std::thread([b, &http, url, idle_timeout] { b->Run(http, url, idle_timeout); });
  thread::MutexLock lock(b->mutex_);
  while (!b->head_in_ && !b->finished_) b->changed_.Wait(b->mutex_);
  std::optional<Error> failed;
  if (!b->head_in_) {
    // The transfer ended before any head arrived and recorded no failure.
    failed = b->failure_.value_or(Error("GET " + url + ": no answer"));
  } else if (b->head_.status >= 400) {
    failed = Error("GET " + url + ": " + b->head_.StatusText());
  }
  lock.Unlock();
  if (failed) return Fail(*failed);  // the destructor ends the transfer
  return body;
}

HttpBody::~HttpBody() { Close(); }

void HttpBody::Run(const curl::Client& http, std::string url, std::chrono::seconds idle_timeout) {
  curl::Request request{.url = std::move(url), .idle_timeout = idle_timeout};
  request.on_head = [this](const curl::Response& head) -> Status {
    thread::MutexLock lock(mutex_);
    head_ = head;
    head_in_ = true;
    changed_.NotifyAll();
    // Failing here stops the transfer, so http.Do fails and its error becomes failure_.
    if (head.status >= 400) return Fail(head.StatusText());  // its body is not wanted
    return {};
  };
  request.sink = [this](std::string_view bytes) -> Status {
    thread::MutexLock lock(mutex_);
    while (buffered_ >= kMaxBuffered && !closed_) changed_.Wait(mutex_);
    if (closed_) return Fail("body closed", ErrorCode::kCanceled);
    chunks_.emplace_back(bytes);
    buffered_ += bytes.size();
    changed_.NotifyAll();
    return {};
  };
  auto reply = http.Do(ctx_, request);
  thread::MutexLock lock(mutex_);
  // The failure is stored after every chunk that arrived, so Read hands over those bytes first and
  // reports the error only once the buffer is empty.
  if (!reply) failure_ = reply.error();
  finished_ = true;
  changed_.NotifyAll();
}

Result<size_t> HttpBody::Read(std::span<char> buf) {
  thread::MutexLock lock(mutex_);
  while (buffered_ == 0 && !finished_ && !closed_) changed_.Wait(mutex_);
  // A closed body fails even when bytes are still buffered.
  if (closed_) return Fail("body closed");
  size_t n = 0;
  while (n < buf.size() && !chunks_.empty()) {
    const std::string& front = chunks_.front();
    // A chunk can span several reads. With 10 bytes of room and a 25-byte chunk, the reads take
    // 10, then 10, then 5, and the chunk is popped on the last one.
    const size_t take = std::min(buf.size() - n, front.size() - front_read_);
    std::memcpy(buf.data() + n, front.data() + front_read_, take);
    n += take;
    front_read_ += take;
    if (front_read_ == front.size()) {
      chunks_.pop_front();
      front_read_ = 0;
    }
  }
  buffered_ -= n;
  if (n > 0) {
    // Wakes a sink that was waiting for room.
    changed_.NotifyAll();
    return n;
  }
  if (failure_) return Fail(*failure_);
  // A clean end; every later Read also returns 0.
  return size_t{0};
}

void HttpBody::Close() {
  {
    thread::MutexLock lock(mutex_);
    closed_ = true;
    changed_.NotifyAll();
  }
  // Cancelling stops a transfer that is waiting on the network. A sink that was waiting for room
  // has already been woken by closed_.
  ctx_.Cancel();
  if (thread_.joinable()) thread_.join();
}

}  // namespace pellar::tasks
