#pragma once
// Maps the opaque user pointers handed to the engine's file callbacks to stream objects. A
// handle is never reused, so a late callback with a released handle finds nothing.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "audioengine/bass/streamer.h"
#include "lib/thread/mutex.h"

namespace pellar::bass {

class HandleRegistry {
 public:
  void* Save(std::shared_ptr<Streamer> stream);
  std::shared_ptr<Streamer> Restore(void* handle);
  // Forgets the handle and gives its object, once: of two callers only one gets it.
  std::shared_ptr<Streamer> Take(void* handle);
  void Release(void* handle) { Take(handle); }

  size_t size();

 private:
  thread::Mutex mu_;
  uintptr_t next_ GUARDED_BY(mu_) = 1;
  std::unordered_map<uintptr_t, std::shared_ptr<Streamer>> streams_ GUARDED_BY(mu_);
};

// The process-wide registry of the custom streams.
HandleRegistry& Streams();

}  // namespace pellar::bass
