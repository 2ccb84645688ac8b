#pragma once
// What the library database uses of the library sync.

#include <chrono>
#include <string>
#include <vector>

#include "interfaces/token_client.h"
#include "lib/errors/error.h"

namespace pellar::interfaces {

// The library sync: pulls the cloud library down and sends the queued changes up.
class SyncManager {
 public:
  virtual ~SyncManager() = default;
  // Starts syncing in the background and returns at once; nothing while a run is going on,
  // without a connection or without a signed-in user.
  virtual void Start() = 0;
  // Asks the running sync to stop (its calls in flight are cancelled) and returns at once.
  virtual void Stop() = 0;
  // Waits at most `timeout` until no sync task uses the library; false when one still does.
  virtual bool WaitStopped(std::chrono::milliseconds timeout) = 0;
  // For a sign-out, once stopped: sends the changes still queued for the cloud on the calling
  // thread, in the name of the user signing out, for at most `timeout`. What it could not
  // send stays queued.
  virtual void SendQueued(std::chrono::milliseconds timeout) = 0;
};

// Told by the pull as it stores records, so that those with an offline copy get their marks
// (the pull's writes never set them). Called on the pull's thread.
class OfflineMarker {
 public:
  virtual ~OfflineMarker() = default;
  // A page of tracks or playlist items is stored; `keys` are their offline-cache keys
  // ("<fileItemId>_<id>").
  virtual void PageStored(const std::vector<std::string>& keys) = 0;
  // A whole pull has stored its records.
  virtual void PullDone() = 0;
};

// The store of the down-sync cursors.
class SyncDataStore {
 public:
  virtual ~SyncDataStore() = default;
  // Forgets every cursor, so the next pull starts from nothing.
  virtual Status Clear() = 0;
};

// Stand-ins for processes built without a sync.
class NullSyncManager final : public SyncManager {
 public:
  void Start() override {}
  void Stop() override {}
  bool WaitStopped(std::chrono::milliseconds) override { return true; }
  void SendQueued(std::chrono::milliseconds) override {}
};

class NullSyncDataStore final : public SyncDataStore {
 public:
  Status Clear() override { return {}; }
};

}  // namespace pellar::interfaces
