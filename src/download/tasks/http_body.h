#pragma once
// The body of a GET answer, read in order as it arrives: the transfer runs on a thread of its
// own and hands its bytes over through a bounded buffer, so a large file streams to its reader
// without being held in memory.
//
//   auto body = tasks::HttpBody::Open(http, url);
//   if (!body) ...                      // no answer, or a status of 400 or above
//   (*body)->Head().Header("Content-Disposition");
//   cache.AddItem(id, **body, size, name);

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "cache/reader.h"
#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::tasks {

class HttpBody : public cache::Reader {
 public:
  // Sends the GET and returns once the answer's head is in. A failed transfer, or a status of
  // 400 or above, is an error and leaves nothing running; so is a wait of `idle_timeout` for
  // the next byte, also while the body streams (zero: no limit).
  static Result<std::unique_ptr<HttpBody>> Open(const curl::Client& http, const std::string& url,
                                                std::chrono::seconds idle_timeout = {});
  ~HttpBody() override;  // Close
  HttpBody(const HttpBody&) = delete;
  HttpBody& operator=(const HttpBody&) = delete;

  // The head of the answer (no body).
  const curl::Response& Head() const { return head_; }
  // The next bytes; 0 at the end of the body; the transfer's failure (a body cut short
  // included) as an error.
  Result<size_t> Read(std::span<char> buf) override;
  // Ends the transfer, whatever it has left unread, and waits for its thread.
  void Close();

 private:
  HttpBody() = default;
  void Run(const curl::Client& http, std::string url, std::chrono::seconds idle_timeout);

  thread::Mutex mutex_;
  thread::CondVar changed_;
  std::deque<std::string> chunks_ GUARDED_BY(mutex_);  // received, not yet read
  size_t front_read_ GUARDED_BY(mutex_) = 0;           // bytes of the first chunk already read
  size_t buffered_ GUARDED_BY(mutex_) = 0;             // bytes in chunks_ not yet read
  bool head_in_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;  // the transfer has ended
  bool closed_ GUARDED_BY(mutex_) = false;
  std::optional<Error> failure_ GUARDED_BY(mutex_);
  curl::Response head_;
  Context ctx_ = Context::WithCancel(Context::Background());
  std::thread thread_;
};

}  // namespace pellar::tasks
