#pragma once
// The plain download of one address, as a worker runs it: Start asks the file's length with a
// HEAD, Do sends the GET and keeps the answer's body, End closes it. In between the task is
// the body's reader, which knows the length it must come to.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cache/reader.h"
#include "download/tasks/http_body.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"
#include "lib/worker/task.h"

namespace pellar::tasks {

class Task : public worker::Task, public cache::Reader {
 public:
  // `http` outlives the task. Without a file name, Do takes the answer's. A download that
  // hears nothing for `idle_timeout` fails, whether its HEAD, its GET or its body goes
  // unanswered: the time-out runs from its first request or the last answer it heard.
  Task(const curl::Client& http, std::string url, std::string file_name = {},
       std::chrono::seconds idle_timeout = kIdleTimeout);
  static constexpr std::chrono::seconds kIdleTimeout{30};
  ~Task() override;

  void Start() override;  // Size
  void Do() override;     // the GET
  void End() override;    // Close, the body unread

  // The body's next bytes; 0 at its end. Without a body, why there is none. A body that
  // ends short of the known length, or runs past it, is an error.
  Result<size_t> Read(std::span<char> buf) override;
  Status Close();
  // The file's length from a HEAD answer's Content-Length, asked only while it is unknown (0);
  // 0 with no error when there is no address.
  Result<uint64_t> Size();
  // The file's relative path and name.
  const std::string& Name() const { return file_name_; }
  const std::string& Url() const { return url_; }
  // Why Do got no body; nothing once it has one, or before Do.
  const std::optional<Error>& BodyFailure() const { return no_body_; }

 protected:
  const curl::Client& http_;
  std::string url_;
  std::string file_name_;
  std::chrono::seconds idle_timeout_;

 private:
  // The idle time-out left for the next request; fails once it has run out.
  Result<std::chrono::seconds> IdleTimeLeft();

  std::optional<std::chrono::steady_clock::time_point> heard_;  // the last answer, or request
  bool idle_spent_ = false;                                     // a request ran out of it
  uint64_t file_size_ = 0;
  std::unique_ptr<HttpBody> body_;
  std::optional<Error> no_body_;  // why the GET gave no body
  uint64_t read_ = 0;
};

// The "filename" parameter of a Content-Disposition header; "" when it has none.
std::string DispositionFileName(std::string_view header);

}  // namespace pellar::tasks
