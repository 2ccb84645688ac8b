#pragma once
// The up-sync: sends the local changes that the interface's commands queued as up-sync rows
// to the cloud library, operation by operation (creates, updates, deletes, merges, moves)
// and within each kind by kind (artists, albums, tracks, playlists, playlist items), oldest
// first. A record the cloud gives an identifier of its own moves to it locally, with the
// records that point to it and its queued rows.
//
// A row is done once the cloud took the change or refused it for good (its error kept in
// last_error). When the cloud cannot be reached or the call is stopped, the row stays
// pending with the error and the run ends, so nothing is lost and nothing is sent twice; with
// retry waits given, the run starts again after the first wait, each further wait twice the
// last up to the longest, until nothing is left pending because of the cloud's absence.

#include <atomic>
#include <chrono>
#include <memory>

#include "db/library/library.h"
#include "interfaces/pusher.h"
#include "lib/context/context.h"
#include "services/api/v1/service_client.h"

namespace pellar::dbsync {

// What became of one row, and how one kind's changes are sent (up_sync_client.cc).
struct UpSyncOutcome;
template <class Record, class UpdateRequest, class DeleteReply>
struct ParentTraits;

// How long a run that the cloud's absence ended waits before it goes again: `first`, then
// twice the last wait up to `longest`. A `first` of zero: the run ends there.
struct UpSyncRetry {
  std::chrono::milliseconds first{0};
  std::chrono::milliseconds longest{0};
};

class UpSyncClient {
 public:
  // `connection` carries the token; `gather`: how long a run waits before it reads the queue,
  // so that changes queued together go in one run.
  UpSyncClient(std::shared_ptr<grpc::Connection> connection, library::Library library,
               interfaces::Pusher& pusher,
               std::chrono::milliseconds gather = std::chrono::milliseconds(1000),
               UpSyncRetry retry = {});

  // One run on the calling thread, with its retries. While a run is going on, a call only
  // asks that one more run follow it (as many calls as come give one). Ends early once
  // `context` is done.
  void Sync(const Context& context) {
    if (Claim()) RunClaimed(context);
  }
  // Asks for a run, for a caller that would start one on a thread of its own. True when no
  // run is going on: the caller is to make it with RunClaimed. False when one is: it reads
  // the queue once more before it ends, so the caller needs no thread at all.
  bool Claim();
  // The run that a true Claim left to the caller.
  void RunClaimed(const Context& context);

 private:
  using Outcome = UpSyncOutcome;
  // True when the cloud's absence ended the run with changes pending.
  bool RunOnce(const Context& context);
  // False when the run must end (the row stays pending).
  bool Handle(const Context& context, const library::UpSyncItem& row);
  // Saves what became of the row; false as for Handle.
  bool Save(const Context& context, const library::UpSyncItem& row, Outcome outcome);
  // The track creates of a run, in row order: one TracksCreate for the tracks of each batch,
  // its outcome each row's. False as for Handle.
  bool HandleTrackCreates(const Context& context, const std::vector<library::UpSyncItem>& rows);
  Outcome Send(const Context& context, const library::UpSyncItem& row);
  template <class Record, class UpdateRequest, class DeleteReply>
  Outcome SendParent(const Context& context, const library::UpSyncItem& row,
                     const ParentTraits<Record, UpdateRequest, DeleteReply>& traits);
  Outcome SendTrack(const Context& context, const library::UpSyncItem& row);
  Outcome SendPlaylistItem(const Context& context, const library::UpSyncItem& row);
  // Moves the local record `old_id` to the identifier of `fresh` (the cloud's record), with
  // the queued rows that name it and, through `repoint`, its children: one transaction.
  // `fresh` takes the offline mark kept locally in place of the cloud's "localId".
  template <class Record>
  Status Replace(const objectid::ObjectId& old_id, Record& fresh,
                 Status (library::Library::*repoint)(const objectid::ObjectId&,
                                                     const objectid::ObjectId&) const);
  // The record a create or update row names, loaded now; the row's outcome when it can't be.
  template <class Record>
  std::expected<Record, Outcome> Named(const library::UpSyncItem& row, const std::string& kind);

  std::unique_ptr<apiv1::ServiceClient> api_;
  library::Library library_;
  interfaces::Pusher& pusher_;
  std::chrono::milliseconds gather_;
  UpSyncRetry retry_;
  std::atomic<bool> in_progress_ = false;
  std::atomic<bool> once_more_ = false;
};

}  // namespace pellar::dbsync
