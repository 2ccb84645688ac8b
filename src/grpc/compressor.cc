/*
 * Holds the process-wide table of compressors, reached through a constinit ProcessInstance and
 * guarded by the table's own mutex. Registering and finding both lock it, and a lookup gives a
 * shared pointer, so a compressor that is replaced stays alive for whoever holds it.
 */
#include "grpc/compressor.h"

#include <map>

#include "lib/thread/mutex.h"
#include "lib/utils/process_instance.h"

namespace pellar::grpc {
namespace {

struct Table {
  thread::Mutex mutex;
  std::map<std::string, std::shared_ptr<const Compressor>, std::less<>> entries GUARDED_BY(mutex);
};

Table& Compressors() {
  constinit static utils::ProcessInstance<Table> instance;
  return **instance.Make([] { return std::make_unique<Table>(); });
}

}  // namespace

void RegisterCompressor(std::shared_ptr<const Compressor> compressor) {
  auto& table = Compressors();
  thread::MutexLock lock(table.mutex);
  table.entries.insert_or_assign(std::string(compressor->Name()), std::move(compressor));
}

std::shared_ptr<const Compressor> FindCompressor(std::string_view name) {
  auto& table = Compressors();
  thread::MutexLock lock(table.mutex);
  // std::less<> lets the lookup take the string_view without building a string.
  auto it = table.entries.find(name);
  return it == table.entries.end() ? nullptr : it->second;
}

}  // namespace pellar::grpc
