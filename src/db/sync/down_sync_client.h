#pragma once
// The down-sync: the pull of every record changed in the cloud library since its kind's
// cursor, and the change stream that brings each later change as it happens. Both write
// through a library that queues nothing for the cloud, move the cursors and tell the
// interface.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "db/library/library.h"
#include "db/sync/data/store.h"
#include "interfaces/pusher.h"
#include "interfaces/sync.h"
#include "lib/context/context.h"
#include "lib/thread/mutex.h"
#include "services/api/v1/service_client.h"
#include "services/library/v1/service_client.h"

namespace pellar::dbsync {

struct PullOptions {
  // Tracks and playlist items come in pages of this many records.
  uint32_t page_size = 1000;
  // A failed page is asked for again after this wait, doubled at each further failure, at
  // most `page_attempts` times in all; then that kind's paging ends for this pull.
  std::chrono::milliseconds page_retry{5000};
  int page_attempts = 5;
  // At most this many pages that have arrived are stored in one transaction; the cursor
  // moves once it has committed.
  uint32_t pages_per_transaction = 8;
  // Told of the stored pages of tracks and playlist items and of each finished pull; none
  // when null.
  interfaces::OfflineMarker* marks = nullptr;
};

// How often the change stream's moves of the cursors are written at most.
inline constexpr std::chrono::milliseconds kStreamCursorWrites{1000};

class DownSyncClient {
 public:
  // `connection` carries the token; the library's writes must queue nothing.
  DownSyncClient(std::shared_ptr<grpc::Connection> connection, syncdata::Store& cursors,
                 library::Library library, interfaces::Pusher& pusher, PullOptions options = {});

  // One whole pull on the calling thread: asks how many records of each kind changed since
  // the cursors, fetches and stores them oldest first, moves the cursors and pushes the
  // progress ("library.<kind>SyncStarted", "...SyncResult", "...SyncLoaded", "syncDone").
  // Only a failed count is an error; failures of a kind are logged and end that kind. Ends
  // early, writing nothing more, once `context` is done.
  Status Sync(const Context& context);

  // One pass over the change stream from the held resume token. Events are applied in stream
  // order on this thread, each in one transaction, then pushed as
  // "library.updateLibraryItem". No error when `context` ended it or the service ended the
  // stream; `received` counts the events taken. The cursors it moved are on disk when it
  // returns, and within kStreamCursorWrites before.
  Status ListenForUpdates(const Context& context, int* received = nullptr);
  // Applies one change event (the pass's step, open for tests).
  void ProcessEvent(const Context& context, const ::library::v1::ChangeEvent& event);

  std::string ResumeToken() const;
  void SetResumeToken(std::string token);

 private:
  template <class Record, class Response>
  struct Kind;
  // One page of a kind, asked for again as the options say; nothing once that failed.
  template <class Record, class Response>
  std::optional<Response> FetchPage(const Context& context, const Kind<Record, Response>& kind,
                                    const ::api::v1::FindRequest& request);
  // The records stored; `complete` tells whether the kind was fetched to its last page with
  // every page stored (not cut short by a failure or a stop).
  template <class Record, class Response>
  int PullKind(const Context& context, const Kind<Record, Response>& kind, int64_t after,
               bool& complete);
  template <class Record>
  void ApplyEvent(const Context& context, const ::library::v1::ChangeEvent& event,
                  int cursor_index);
  // Moves the kind's cursor to `ms`, unless `context` is done; a change event's move also
  // waits for the kind's first whole pull and is held by a failed change event (until its
  // next pull).
  void MoveCursor(const Context& context, int cursor_index, uint64_t ms, bool from_event);

  std::unique_ptr<apiv1::ServiceClient> api_;
  std::unique_ptr<libraryv1::ServiceClient> events_;
  syncdata::Store& cursors_;
  library::Library library_;
  interfaces::Pusher& pusher_;
  PullOptions options_;
  // A change event of that kind failed: the stream moves that cursor no more until the
  // kind's next pull, so the pull fetches what the event missed.
  std::array<std::atomic<bool>, 5> cursor_held_{};
  // The kind was pulled whole since this client was made. Until then, or while a pull of the
  // kind runs, records older than a change event may not be stored yet (the pull has them):
  // a cursor moved to the event's time would skip them at the next pull, after a quit.
  std::array<std::atomic<bool>, 5> pulled_{};
  mutable thread::SharedMutex mutex_;
  std::string resume_token_ GUARDED_BY(mutex_);
};

}  // namespace pellar::dbsync
