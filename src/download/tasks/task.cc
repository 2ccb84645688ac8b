/*
 * Downloads one address as a worker task and serves the answer's body as a cache reader. Start,
 * through Size, sends a HEAD to learn the length from Content-Length. Do opens the GET body,
 * taking the file name from Content-Disposition when none was given. Read then checks the bytes
 * against the known length. One idle clock spans the requests: it starts at the first request and
 * restarts when the HEAD answers and when the GET body opens. A timed-out HEAD spends it for the
 * rest of the download.
 */
#include "download/tasks/task.h"

#include <charconv>

#include "lib/context/context.h"

namespace pellar::tasks {

Task::Task(const curl::Client& http, std::string url, std::string file_name,
           std::chrono::seconds idle_timeout)
    : http_(http),
      url_(std::move(url)),
      file_name_(std::move(file_name)),
      idle_timeout_(idle_timeout) {}

Task::~Task() { (void)Close(); }

void Task::Start() { (void)Size(); }

Result<std::chrono::seconds> Task::IdleTimeLeft() {
  // A zero or negative limit is passed through unchanged to each request.
  if (idle_timeout_.count() <= 0) return idle_timeout_;  // no limit
  const auto now = std::chrono::steady_clock::now();
  if (!heard_) heard_ = now;
  // Whole seconds, as a request takes them: rounded up.
  const auto left = idle_timeout_ - std::chrono::duration_cast<std::chrono::seconds>(now - *heard_);
  if (idle_spent_ || left.count() <= 0)
    return Fail("no answer for " + std::to_string(idle_timeout_.count()) + " s");
  return left;
}

Result<uint64_t> Task::Size() {
  // A known length is never asked again. With no address the result is 0 and no error, which
  // callers treat as an unknown length.
  if (file_size_ != 0 || url_.empty()) return file_size_;
  auto idle = IdleTimeLeft();
  if (!idle) return Fail(idle.error().wrap("HEAD " + url_));
  auto reply =
      http_.Do(Context::Background(), {.url = url_, .method = "HEAD", .idle_timeout = *idle});
  if (!reply) {
    // Timed out: the rest of the download has no time left either.
    idle_spent_ = reply.error().is(ErrorCode::kDeadlineExceeded);
    return Fail(reply.error().wrap("HEAD " + url_));
  }
  heard_ = std::chrono::steady_clock::now();
  // An error status leaves file_size_ at 0, so the next call sends another HEAD.
  if (reply->status >= 400) return Fail("HEAD " + url_ + ": " + reply->StatusText());
  const std::string length = reply->Header("Content-Length");
  uint64_t size = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
  // The whole header must be decimal digits that fit in uint64_t, so an empty, signed, padded,
  // overflowing or "12abc" value fails.
  if (ec != std::errc() || end != length.data() + length.size() || length.empty())
    return Fail("HEAD " + url_ + ": no length in Content-Length \"" + length + "\"");
  // A Content-Length of "0" succeeds but leaves the length unknown, so a later call asks again.
  file_size_ = size;
  return file_size_;
}

void Task::Do() {
  if (url_.empty()) {
    // Read returns this reason in place of body bytes.
    no_body_ = Error("no download address");
    return;
  }
  auto idle = IdleTimeLeft();
  if (!idle) {
    no_body_ = idle.error().wrap("GET " + url_);
    return;
  }
  auto body = HttpBody::Open(http_, url_, *idle);
  if (!body) {
    no_body_ = body.error();
    return;
  }
  if (file_name_.empty())
    file_name_ = DispositionFileName((*body)->Head().Header("Content-Disposition"));
  body_ = std::move(*body);
  // An opened body counts as an answer and restarts the idle clock.
  heard_ = std::chrono::steady_clock::now();
}

void Task::End() { (void)Close(); }

Result<size_t> Task::Read(std::span<char> buf) {
  // Before Do, with no stored reason, Read fails with "unexpected EOF".
  if (!body_) return Fail(no_body_.value_or(Error("unexpected EOF")));
  auto n = body_->Read(buf);
  if (!n) return n;
  read_ += *n;
  if (file_size_ != 0 && read_ > file_size_)
    return Fail("the body is longer than the file's " + std::to_string(file_size_) + " bytes");
  // With length 1000, a body ending after 900 bytes fails here. With the length unknown (0), only
  // an empty body ends without error.
  if (*n == 0 && read_ != file_size_)
    return Fail("the body ended after " + std::to_string(read_) + " of " +
                std::to_string(file_size_) + " bytes");
  return n;
}

Status Task::Close() {
  // body_ stays set after closing, and the result is always success.
  if (body_) body_->Close();
  return {};
}

std::string DispositionFileName(std::string_view header) {
  // Parameters after the first ";": name=value or name="value" with \-escapes.
  size_t at = header.find(';');
  while (at != std::string_view::npos) {
    size_t start = header.find_first_not_of(" \t", at + 1);
    if (start == std::string_view::npos) break;
    size_t eq = header.find('=', start);
    // A parameter without "=" ends the scan, so later parameters are never seen.
    if (eq == std::string_view::npos) break;
    std::string_view key = header.substr(start, eq - start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    size_t value_start = header.find_first_not_of(" \t", eq + 1);
    if (value_start == std::string_view::npos) value_start = header.size();
    std::string value;
    size_t next;
    // Inside quotes a backslash takes the next byte as it is: "a\"b.mp3" yields a"b.mp3. A quote
    // left open runs to the header's end.
    if (value_start < header.size() && header[value_start] == '"') {
      size_t i = value_start + 1;
      for (; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i];
      }
      next = header.find(';', i);
    } else {
      next = header.find(';', value_start);
      std::string_view raw =
          header.substr(value_start, next == std::string_view::npos ? std::string_view::npos
                                                                    : next - value_start);
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
      value = raw;
    }
    // Keys are compared case-insensitively and only at exactly 8 bytes, so "filename*" is skipped.
    // The first match wins.
    if (key.size() == 8) {
      std::string lower(key);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "filename") return value;
    }
    at = next;
  }
  return "";
}

}  // namespace pellar::tasks
