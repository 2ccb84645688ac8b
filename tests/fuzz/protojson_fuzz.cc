// Feeds arbitrary bytes to the JSON reader of the library records (what the interface sends
// in record edits): each record gets its fields or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/api/protojson/protojson.h"
#include "services/api/v1/records.h"
#include "testing/fill.h"

namespace {

template <class Record>
void Read(std::string_view text) {
  Record record;
  (void)pellar::protojson::Read(text, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Read<pellar::api::Artist>(text);
  Read<pellar::api::Album>(text);
  Read<pellar::api::Track>(text);
  Read<pellar::api::Playlist>(text);
  Read<pellar::api::PlaylistItem>(text);
  return 0;
}

// Every record with every field set, as the writer gives it.
std::vector<std::string> ProtojsonSamples() {
  std::vector<std::string> samples;
  auto add = [&](google::protobuf::Message&& record) {
    pellar::testing::Fill(record);
    if (auto text = pellar::protojson::Write(record)) samples.push_back(*text);
  };
  add(pellar::api::Artist());
  add(pellar::api::Album());
  add(pellar::api::Track());
  add(pellar::api::Playlist());
  add(pellar::api::PlaylistItem());
  return samples;
}
