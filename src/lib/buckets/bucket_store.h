#pragma once
// A single-file key-value store on SQLite with one bucket: a table of keys
// (texts, ordered by their bytes) and values (bytes). Safe from any thread; its
// one connection runs one statement at a time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.h"
#include "lib/sqlite/database.h"
#include "lib/thread/mutex.h"

namespace pellar::buckets {

struct Options {
  std::string bucket;  // the table's name; any text
  std::chrono::milliseconds busy_timeout{1000};
  // Holds the file's lock from the open to the close: another process fails to
  // open it once busy_timeout has passed.
  bool exclusive = false;
  bool write_ahead_log = false;
  // Runs in the write transaction that creates the bucket, before it does: to
  // bring a file of an earlier layout up to this one.
  std::function<Status(sqlite::Database&)> upgrade;
  // What failures of the open and of the bucket's creation are wrapped in.
  std::string open_context = "could not open bucket file";
  std::string bucket_context = "could not create bucket";
};

class BucketStore {
 public:
  // Creates the file (0600) when missing, then the bucket when missing.
  static Result<std::unique_ptr<BucketStore>> Open(const std::filesystem::path& file,
                                                   const Options& options);

  // Stores the value under the key, replacing an earlier one.
  Status Put(std::string_view key, std::string_view value) EXCLUDES(mutex_);
  // The value, or an error with kNotFound.
  Result<std::string> Get(std::string_view key) EXCLUDES(mutex_);
  Status Delete(std::string_view key) EXCLUDES(mutex_);
  Status DeleteAll() EXCLUDES(mutex_);
  // The entries whose key begins with `prefix`, in byte order of key; at most
  // `limit` of them when limit > 0.
  Result<std::vector<std::pair<std::string, std::string>>> Prefix(std::string_view prefix,
                                                                  int limit) EXCLUDES(mutex_);
  Result<std::vector<std::string>> Keys() EXCLUDES(mutex_);
  // Releases the file; every later call, a second Close too, fails with kClosed.
  Status Close() EXCLUDES(mutex_);

  const std::string& bucket() const { return bucket_; }

 private:
  explicit BucketStore(std::string bucket) : bucket_(std::move(bucket)) {}
  Status Prepare() REQUIRES(mutex_);

  thread::Mutex mutex_;
  sqlite::Database db_ GUARDED_BY(mutex_);
  bool open_ GUARDED_BY(mutex_) = true;
  const std::string bucket_;
  sqlite::Statement get_ GUARDED_BY(mutex_), put_ GUARDED_BY(mutex_), delete_ GUARDED_BY(mutex_),
      delete_all_ GUARDED_BY(mutex_), from_ GUARDED_BY(mutex_), range_ GUARDED_BY(mutex_),
      keys_ GUARDED_BY(mutex_);
};

}  // namespace pellar::buckets
