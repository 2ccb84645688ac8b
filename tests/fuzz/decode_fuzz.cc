// Feeds arbitrary bytes, as a command's parameters, to the parameter decoder: a record of
// every kind of field gets its values or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "lib/decode/decode.h"

namespace {

struct Folder {
  std::string path;
  bool enabled = false;
};
PELLAR_FIELDS(Folder, path, enabled);

struct Params {
  std::string name;
  bool flag = false;
  std::int64_t limit = 0;
  std::uint32_t count = 0;
  std::uint8_t small = 0;
  std::int32_t offset = 0;
  double volume = 0;
  float level = 0;
  std::vector<std::string> ids;
  std::vector<std::int64_t> numbers;
  std::map<std::string, int> weights;
  std::optional<Folder> folder;
  std::vector<Folder> folders;
  nlohmann::json data;
};
PELLAR_FIELDS(Params, name, flag, limit, count, small, offset, volume, level, ids, numbers, weights,
              folder, folders, data);

}  // namespace

PELLAR_FUZZ_TARGET(Decode)(const uint8_t* data, size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  Params params;
  (void)pellar::decode::Decode(value, params);
  return 0;
}

// Parameters as the interface sends them, each kind of value in each kind of field.
std::vector<std::string> DecodeSamples() {
  return {
      R"({"name":"a","flag":true,"limit":7,"count":"12","small":255,"offset":-3,)"
      R"("volume":0.5,"level":"1e-3","ids":["x","y"],"numbers":[1,"2",3.0],)"
      R"("weights":{"a":1,"b":"2"},"folder":{"path":"/m","enabled":1},)"
      R"("folders":[{"path":"/a"},{"PATH":"/b","Enabled":"true"}],"data":{"k":[null]}})",
      R"({"NAME":12,"Flag":"1","LIMIT":"9223372036854775807","count":-1,"small":256,)"
      R"("volume":"NaN","ids":"one","weights":[],"folder":null,"folders":{}})",
      R"([1,{"name":null}])",
  };
}
