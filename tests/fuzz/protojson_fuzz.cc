// Feeds arbitrary bytes to the JSON reader of the library records (what the interface sends
// in record edits): each record gets its fields or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "services/api/protojson/protojson.h"
#include "services/api/v1/records.h"
#include "testing/fill.h"

namespace {

template <class Record>
void ReadRecord(std::string_view text) {
  Record record;
  (void)pellar::protojson::Read(text, record);
}

}  // namespace

PELLAR_FUZZ_TARGET(Protojson)(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadRecord<pellar::api::Artist>(text);
  ReadRecord<pellar::api::Album>(text);
  ReadRecord<pellar::api::Track>(text);
  ReadRecord<pellar::api::Playlist>(text);
  ReadRecord<pellar::api::PlaylistItem>(text);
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
