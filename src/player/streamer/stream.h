#pragma once
// Plays a file of the cloud storage while it downloads. The engine hands the download address
// of a cloud file to the factory (Stream), which makes a NimbStream for it: the file's length
// from a HEAD request, an item of that size in the streaming cache, reads served from the
// cache, missing bytes fetched on demand with ranged GETs, and the rest of the file filled in
// the background from the read position on.
//
//   auto factory = std::make_shared<streamer::Stream>(streamer::StreamOptions{
//       .domain = "storage.example", .cache = cache::TemporaryCacheInstance(), .http = &http});
//   auto player = audioengine::Player::Create(config, factory);
//
// The engine calls a stream's Read, Seek, Length and Close on its own threads; a read waits
// at most `read_wait` for bytes that are not cached yet.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audioengine/bass/streamer.h"
#include "cache/item_cache.h"
#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::streamer {

struct StreamOptions {
  // The cloud storage's domain: addresses whose host is it, or ends with "." and it, stream.
  std::string domain;
  // The streaming cache; without one, reads are served by the network alone.
  cache::ItemCache* cache = nullptr;
  // The process's; every stream's requests go through it. Without one nothing streams.
  const curl::Client* http = nullptr;
  // How long a read waits for bytes that are not cached.
  std::chrono::milliseconds read_wait{1000};
  // A transfer that receives nothing this long fails.
  std::chrono::seconds idle_timeout{10};
  // The HEAD request's whole time.
  std::chrono::milliseconds head_timeout{5000};
  int64_t min_fetch = 262144;    // fetched at least on a miss, so the next reads hit
  int64_t fill_chunk = 1048576;  // the background filler's piece
  int max_failed_passes = 10;    // in a row; one more ends the filler
};

// The factory the engine is given. It is never read from.
class Stream : public bass::Streamer {
 public:
  explicit Stream(StreamOptions options) : options_(std::move(options)) {}

  // True when the address parses and its host (with any port) is the domain or ends with
  // "." and the domain.
  bool SourceTypeMatcher(std::string_view address) override;
  // A NimbStream for an address with the file item identifier in its query; a stream of
  // length 0 (which the engine refuses) for any other.
  std::shared_ptr<bass::Streamer> Create(std::string_view address) override;

  void Close() override {}
  uint64_t Length() override { return 0; }
  int32_t Read(std::span<std::byte>) override { return -1; }
  bool Seek(uint64_t) override { return false; }

 private:
  const StreamOptions options_;
};

// The file item identifier in a download address ("?x.1.12.345" gives "12.345"); "" when it
// has none.
std::string ItemIdOf(std::string_view address);

// One cloud file being played.
class NimbStream : public bass::Streamer {
 public:
  // Learns the length and starts the fetcher and the filler; see Stream::Create.
  static std::shared_ptr<NimbStream> Open(const StreamOptions& options, std::string address,
                                          std::string item_id);
  ~NimbStream() override;  // Close

  // Ends the fetcher and the filler and releases the cache item; runs once.
  void Close() override;
  uint64_t Length() override { return static_cast<uint64_t>(length_); }
  // The stored bytes from the offset on; on a miss the bytes fetched for it, 0 when none
  // came in time, -1 at the end.
  int32_t Read(std::span<std::byte> buffer) override;
  // False for an offset past the length.
  bool Seek(uint64_t offset) override;
  std::shared_ptr<bass::Streamer> Create(std::string_view) override { return nullptr; }
  bool SourceTypeMatcher(std::string_view) override { return false; }

  const std::string& ItemId() const { return item_id_; }

 private:
  struct Reply {
    int64_t start = 0;
    std::string bytes;  // empty when the fetch failed
  };

  NimbStream(const StreamOptions& options, std::string address, std::string item_id);
  void Init();
  // Fetches the inclusive range into `out`; the status must be 206.
  Status DownloadRange(int64_t first, int64_t last, std::string& out);
  // Stores fetched bytes in the cache and wakes the waiting reads.
  void Store(int64_t start, const std::string& bytes);
  void RunFetcher();
  void RunFiller();
  // The fetcher's last answer holds the byte at `offset`.
  bool ReplyCovers(int64_t offset) const REQUIRES(mu_);

  const StreamOptions options_;
  const std::string address_;
  const std::string item_id_;
  int64_t length_ = 0;   // set before the threads start
  bool cached_ = false;  // an item of this stream's length is in the cache, locked by it
  std::atomic<int64_t> offset_{0};
  const Context ctx_;  // cancelled by Close: ends every transfer

  thread::Mutex mu_;
  thread::CondVar changed_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::optional<std::pair<int64_t, int64_t>> wanted_ GUARDED_BY(mu_);  // the read's request
  std::optional<Reply> reply_ GUARDED_BY(mu_);                         // the fetcher's last answer
  uint64_t stored_ GUARDED_BY(mu_) = 0;                                // counts what was stored
  std::atomic<bool> closed_{false};
  std::thread fetcher_, filler_;
};

}  // namespace pellar::streamer
