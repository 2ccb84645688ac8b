#include "grpc/compressor.h"
#include "lib/utils/process_instance.h"

#include <map>
#include <mutex>

namespace pellar::grpc {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Compressor>, std::less<>> entries;
};

Table& Compressors() {
  constinit static utils::ProcessInstance<Table> instance;
  return **instance.Make([] { return std::make_unique<Table>(); });
}

}  // namespace

void RegisterCompressor(std::shared_ptr<const Compressor> compressor) {
  auto& table = Compressors();
  std::lock_guard lock(table.mutex);
  table.entries.insert_or_assign(std::string(compressor->Name()), std::move(compressor));
}

std::shared_ptr<const Compressor> FindCompressor(std::string_view name) {
  auto& table = Compressors();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(name);
  return it == table.entries.end() ? nullptr : it->second;
}

}  // namespace pellar::grpc
