/*
 * Streams a cloud file over HTTP for the audio engine while filling the offline cache.
 * Stream::Create sends an address on the storage domain that carries a file item id to NimbStream,
 * and every other address to a plain Stream. NimbStream::Open learns the length with a HEAD
 * request and starts a fetcher thread, which downloads the ranges that reads ask for. When the
 * cache item is incomplete it also starts a filler thread, which downloads the missing chunks.
 * Read takes bytes from the cache or from the fetcher's last reply, waiting on changed_ under mu_,
 * and Close stops both threads and releases the cache locks.
 */
#include "player/streamer/stream.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <regex>
#include <utility>

#include "cache/errors.h"
#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "lib/utils/safe_start.h"

namespace pellar::streamer {
namespace {

// Two lock owners on one item: the stream holds it while open, and the filler holds it while
// filling.
constexpr const char* kStreamerOwner = "streamer";
constexpr const char* kDownloaderOwner = "downloader";

// The host of an http or https address, with its port; "" when the address does not parse.
std::string_view HostOf(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string scheme(address.substr(0, scheme_end));
  // Only the scheme is lowercased; the host is returned as written.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = address.substr(scheme_end + 3);
  // The authority ends at the first '/', '?' or '#', or at the end of the text.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  return authority;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, trailing characters, overflow and negative values.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The first byte of a "bytes first-last/total" Content-Range.
std::optional<int64_t> RangeStart(std::string_view content_range) {
  // "bytes 100-199/1000" gives 100; any other unit gives nullopt.
  if (!content_range.starts_with("bytes ")) return std::nullopt;
  content_range.remove_prefix(6);
  return ParseInt(content_range.substr(0, content_range.find('-')));
}

std::string HeadersText(const curl::Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
  return text;
}

}  // namespace

bool Stream::SourceTypeMatcher(std::string_view address) {
  std::string_view host = HostOf(address);
  const std::string& domain = options_.domain;
  // An empty domain never matches, so with no domain set every address gets a plain Stream.
  if (host.empty() || domain.empty()) return false;
  // On a dot boundary, so that "evilstorage.example" is not "storage.example".
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::string ItemIdOf(std::string_view address) {
  // Captures the two dotted numbers after a '?', a word and a number: "?abc.5.12.34" gives
  // "12.34".
  static const std::regex pattern(R"(\?\w+\.\d+\.(\d+\.\d+))");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(address.begin(), address.end(), match, pattern)) return {};
  return match[1].str();
}

std::shared_ptr<bass::Streamer> Stream::Create(std::string_view address) {
  // Every rejected address falls back to a plain Stream over the same options.
  if (!SourceTypeMatcher(address)) return std::make_shared<Stream>(options_);
  std::string item_id = ItemIdOf(address);
  if (item_id.empty()) {
    log::Error("url: " + std::string(address),
               {{"error", Error("could not find file item id in the stream url")}});
    return std::make_shared<Stream>(options_);
  }
  if (!options_.http) {
    log::Error("url: " + std::string(address), {{"error", Error("no HTTP client to stream with")}});
    return std::make_shared<Stream>(options_);
  }
  return NimbStream::Open(options_, std::string(address), std::move(item_id));
}

NimbStream::NimbStream(const StreamOptions& options, std::string address, std::string item_id)
    : options_(options),
      address_(std::move(address)),
      item_id_(std::move(item_id)),
      ctx_(Context::WithCancel(Context::Background())) {}

std::shared_ptr<NimbStream> NimbStream::Open(const StreamOptions& options, std::string address,
                                             std::string item_id) {
  std::shared_ptr<NimbStream> stream(
      new NimbStream(options, std::move(address), std::move(item_id)));
  // Init runs after construction, because the threads it starts capture this.
  stream->Init();
  return stream;
}

NimbStream::~NimbStream() { Close(); }

void NimbStream::Init() {
  // Each early return below starts no thread and leaves length_ as it was.
  curl::Request head{.url = address_, .method = "HEAD", .timeout = options_.head_timeout};
  auto reply = options_.http->Do(ctx_, head);
  if (!reply) {
    log::Error("get nimb file info error, url '" + address_ + "'", {{"error", reply.error()}});
    return;
  }
  if (reply->status != 200) {
    log::Error("unexpected status code: " + std::to_string(reply->status) + ", expecting 200");
    return;
  }
  auto length = ParseInt(reply->Header("Content-Length"));
  if (!length) {
    log::Error("could not convert 'Content-Length' header to integer");
    return;
  }
  // Without a length there is nothing to read: no item, no fetching.
  length_ = *length;
  // A zero length creates no cache item and starts no thread.
  if (length_ == 0) return;

  if (cache::ItemCache* cache = options_.cache) {
    auto item = cache->CreateItem(item_id_, static_cast<uint64_t>(length_), item_id_);
    // A stored copy of another length is of another file: it is made again, unless another
    // stream still plays it.
    if (item && (*item)->Meta().size != static_cast<uint64_t>(length_) &&
        !cache->IsItemLocked(item_id_)) {
      (void)cache->DeleteItem(item_id_);
      item = cache->CreateItem(item_id_, static_cast<uint64_t>(length_), item_id_);
    }
    if (!item) {
      log::Error("could not create cache item", {{"error", item.error()}});
    } else if ((*item)->Meta().size != static_cast<uint64_t>(length_)) {
      log::Error("could not create cache item",
                 {{"error", Error("item " + item_id_ + " is streamed with another length")}});
    } else {
      cached_ = true;
      cache->LockItem(kStreamerOwner, item_id_);
    }
  }
  fetcher_ =
      std::thread([this] { utils::RunGuarded([this] { RunFetcher(); }, &utils::ErrorLogger()); });
  // Filling is skipped for an item that is already complete; if the percentage cannot be read,
  // filling starts anyway.
  if (!cached_) return;
  auto percentage = options_.cache->ItemCachingPercentage(item_id_);
  if (!percentage)
    log::Warn("could not get cache item caching percentage: " + percentage.error().message());
  if (percentage && *percentage >= 100) return;
  // Taken here, so that a Close that comes before the filler runs finds the item held.
  options_.cache->LockItem(kDownloaderOwner, item_id_);
  filler_ =
      std::thread([this] { utils::RunGuarded([this] { RunFiller(); }, &utils::ErrorLogger()); });
}

Status NimbStream::DownloadRange(int64_t first, int64_t last, std::string& out) {
  out.clear();
  // Inclusive bounds: first 0 and last 99 give 100 bytes.
  const auto expected = static_cast<size_t>(last - first + 1);
  out.reserve(expected);
  long status = 0;
  curl::Headers response_headers;
  curl::Request request{
      .url = address_,
      .range = curl::Range{first, last},
      .idle_timeout = options_.idle_timeout,
      .on_head = [&](const curl::Response& head) -> Status {
        status = head.status;
        response_headers = head.headers;
        // The status is kept for after the request; a wrong status or start aborts the body.
        if (status != 206) return Fail("unexpected status");
        if (RangeStart(head.Header("Content-Range")) != first)
          return Fail("unexpected content range '" + head.Header("Content-Range") + "'");
        return {};
      },
      .sink = [&](std::string_view bytes) -> Status {
        // Refuses a body longer than the range instead of growing out.
        if (out.size() + bytes.size() > expected) return Fail("more data than asked for");
        out.append(bytes);
        return {};
      }};
  auto reply = options_.http->Do(ctx_, request);
  // Status 0 means no head arrived, so the reply's own error is reported instead.
  if (status != 0 && status != 206) {
    log::Debug("request headers:\nRange: bytes=" + std::to_string(first) + "-" +
               std::to_string(last));
    log::Debug("response headers:\n" + HeadersText(response_headers));
    return Fail("unexpected status code: " + std::to_string(status) + ", expecting 206");
  }
  if (!reply) return Fail(reply.error().wrap("unexpected error"));
  // A body shorter than the range fails even when the transfer itself succeeded.
  if (out.size() != expected) return Fail("unexpected error: the answer was cut short");
  return {};
}

void NimbStream::Store(int64_t start, const std::string& bytes) {
  if (!cached_) return;
  auto written = options_.cache->SetItemData(item_id_, bytes, start);
  if (!written) {
    log::Error("could not write file data into the cache", {{"error", written.error()}});
    return;
  }
  {
    thread::MutexLock lock(mu_);
    // Counting writes lets a waiting Read see that the cache may now hold its bytes.
    ++stored_;
  }
  changed_.NotifyAll();
}

void NimbStream::RunFetcher() {
  std::string bytes;
  for (;;) {
    int64_t first, last;
    {
      thread::MutexLock lock(mu_);
      while (!stopping_ && !wanted_) changed_.Wait(mu_);
      if (stopping_) return;
      std::tie(first, last) = *wanted_;
      wanted_.reset();
    }
    // Widens short requests: first 0 and last 10 with min_fetch 65536 give last 65536, then
    // clamped to length_ - 1.
    if (last - first < options_.min_fetch) last = first + options_.min_fetch;
    last = std::min(last, length_ - 1);
    if (auto fetched = DownloadRange(first, last, bytes); !fetched) {
      log::Error("file data range request error", {{"error", fetched.error()}});
      // The failed fetch still replaces reply_, with no bytes, so the reply covers no offset and
      // readers wait until their deadline.
      bytes.clear();
    } else {
      Store(first, bytes);
    }
    {
      thread::MutexLock lock(mu_);
      reply_ = Reply{first, std::move(bytes)};
    }
    changed_.NotifyAll();
    // Gives the moved-from string a known empty state for the next fetch.
    bytes = std::string();
  }
}

void NimbStream::RunFiller() {
  cache::ItemCache& cache = *options_.cache;
  {
    // The first read's fetch brings the start: fill on from its end rather than fetch the same
    // bytes twice. Without a read for a while, filling starts all the same.
    const auto until = std::chrono::steady_clock::now() + options_.read_wait;
    thread::MutexLock lock(mu_);
    // Waits for the first reply, the first stored chunk, a stop, or read_wait to pass; the loop
    // body is empty.
    while (!stopping_ && !reply_ && stored_ == 0 && changed_.WaitUntil(mu_, until)) {
    }
  }
  std::string bytes;
  int failed = 0;
  std::optional<Error> last_error;
  // Stops after more than max_failed_passes failures in a row; each success resets the count.
  while (failed <= options_.max_failed_passes) {
    if (last_error) log::Warn("download error", {{"error", *last_error}});
    last_error.reset();
    // Close also cancels ctx_, which fails a download that is under way and counts as a failed
    // pass.
    if (closed_) break;
    // The next gap from the current read position, at most fill_chunk long; an end of 0 means none
    // is left.
    auto range = cache.NextNeededRange(item_id_, options_.fill_chunk, offset_.load());
    if (!range) {
      last_error = range.error();
    } else if (range->end == 0) {
      log::Debug("file " + item_id_ + " is completely cached");
      break;
    } else if (auto fetched = DownloadRange(range->start, range->end, bytes); !fetched) {
      last_error = fetched.error();
    } else if (auto written = cache.SetItemData(item_id_, bytes, range->start); !written) {
      last_error = written.error();
    } else {
      {
        thread::MutexLock lock(mu_);
        ++stored_;
      }
      changed_.NotifyAll();
      failed = 0;
      continue;
    }
    ++failed;
  }
  // Releases the lock that Init took for the downloader.
  cache.UnLockItem(kDownloaderOwner, item_id_);
}

int32_t NimbStream::Read(std::span<std::byte> buffer) {
  const int64_t off = offset_.load();
  // -1 marks the end of the file, and 0 bytes answers an empty buffer.
  if (off >= length_) return -1;
  if (buffer.empty()) return 0;
  std::span<char> out(reinterpret_cast<char*>(buffer.data()), buffer.size());
  auto from_cache = [&]() -> size_t {
    if (!cached_) return 0;
    auto n = options_.cache->ItemData(item_id_, out, off);
    if (n) return *n;
    // Missing data and a missing item are normal misses and are not logged.
    if (!cache::IsNoData(n.error()) && !n.error().is(ErrorCode::kNotFound))
      log::Error("could not read cache item data", {{"error", n.error()}});
    return 0;
  };

  size_t n = from_cache();
  if (n == 0) {
    // Clamped to the file: off 990, a buffer of 100 and length 1000 give last 999.
    const int64_t last = std::min<int64_t>(off + static_cast<int64_t>(out.size()) - 1, length_ - 1);
    const auto deadline = std::chrono::steady_clock::now() + options_.read_wait;
    thread::MutexLock lock(mu_);
    // A snapshot of the write count, so that a store made after it wakes this read.
    uint64_t seen = stored_;
    // The fetcher's answer serves every read inside it, also without a cache.
    if (!ReplyCovers(off)) {
      wanted_ = {off, last};
      changed_.NotifyAll();
    }
    while (n == 0) {
      bool woken = true;
      // Wakes on a stop, a covering reply or a new store; WaitUntil gives false once the deadline
      // passes.
      while (woken && !stopping_ && !ReplyCovers(off) && stored_ == seen)
        woken = changed_.WaitUntil(mu_, deadline);
      // What the deadline finds counts all the same.
      if (!woken) woken = stopping_ || ReplyCovers(off) || stored_ != seen;
      if (!woken || stopping_) {
        if (!woken) log::Debug("network data read timeout");
        // Gives 0 and leaves offset_ unchanged, on a timeout or a stop alike.
        return 0;
      }
      if (ReplyCovers(off)) {
        // A reply starting at 1000 with 4000 bytes, read at 1500, gives at 500 and at most 3500
        // bytes.
        const auto at = static_cast<size_t>(off - reply_->start);
        n = std::min(reply_->bytes.size() - at, out.size());
        std::memcpy(out.data(), reply_->bytes.data() + at, n);
        break;
      }
      seen = stored_;
      // The cache is read without mu_; on a miss the loop waits again, keeping the same deadline.
      lock.Unlock();
      n = from_cache();
      lock.Lock();
    }
  }
  // Only the bytes returned move the position.
  offset_.fetch_add(static_cast<int64_t>(n));
  return static_cast<int32_t>(n);
}

bool NimbStream::ReplyCovers(int64_t offset) const {
  // Reads reply_, so callers hold mu_.
  return reply_ && reply_->start <= offset &&
         offset < reply_->start + static_cast<int64_t>(reply_->bytes.size());
}

bool NimbStream::Seek(uint64_t offset) {
  const auto signed_offset = static_cast<int64_t>(offset);
  // An offset equal to length_ is allowed, and the next Read gives -1.
  if (signed_offset < 0 || signed_offset > length_) return false;
  offset_.store(signed_offset);
  return true;
}

void NimbStream::Close() {
  // exchange makes only the first call do the work, whether it comes from the destructor or from
  // an earlier explicit Close.
  if (closed_.exchange(true)) return;
  {
    thread::MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  ctx_.Cancel();  // ends the transfers under way
  // Both threads are joined before the locks are released.
  if (fetcher_.joinable()) fetcher_.join();
  if (filler_.joinable()) filler_.join();
  if (!cached_) return;
  options_.cache->UnLockItem(kStreamerOwner, item_id_);
  // A locked-item error means another holder still has the item, so it is not logged.
  if (auto closed = options_.cache->CloseItem(item_id_);
      !closed && !cache::IsLockedError(closed.error()))
    log::Error("cache item close error", {{"error", closed.error()}});
}

}  // namespace pellar::streamer
