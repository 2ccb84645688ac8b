/*
 * Keeps a mutex-guarded map from counter-issued handles to stream objects. Save issues the next
 * number, Restore looks a handle up without removing it, and Take removes it and hands back the
 * object.
 */
#include "audioengine/bass/registry.h"
#include "lib/utils/process_instance.h"

namespace pellar::bass {

void* HandleRegistry::Save(std::shared_ptr<Streamer> stream) {
  thread::MutexLock lock(mu_);
  // Handles start at 1 and only count up, so no handle is null and none is issued twice.
  uintptr_t handle = next_++;
  streams_.emplace(handle, std::move(stream));
  return reinterpret_cast<void*>(handle);
}

std::shared_ptr<Streamer> HandleRegistry::Restore(void* handle) {
  thread::MutexLock lock(mu_);
  auto it = streams_.find(reinterpret_cast<uintptr_t>(handle));
  return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<Streamer> HandleRegistry::Take(void* handle) {
  thread::MutexLock lock(mu_);
  // Extracting the entry under the lock means that only one of two concurrent Take calls receives
  // the object; the other gets null.
  auto node = streams_.extract(reinterpret_cast<uintptr_t>(handle));
  return node.empty() ? nullptr : std::move(node.mapped());
}

size_t HandleRegistry::size() {
  thread::MutexLock lock(mu_);
  return streams_.size();
}

HandleRegistry& Streams() {
  // Callbacks may arrive until exit.
  constinit static utils::ProcessInstance<HandleRegistry> instance;
  return **instance.Make([] { return std::make_unique<HandleRegistry>(); });
}

}  // namespace pellar::bass
