/*
 * Writes and reads the library's JSON form through protojson, filling in artwork addresses before
 * any writing. The base address lives in one function-local string that SetArtworkServiceURL
 * replaces and FillArtworkUrls reads for every record it reaches. MarshalJSON, MarshalDocument and
 * AppendDocumentJSON all fill before they write, so writing a message also changes it.
 */
#include "services/api/v1/json.h"

#include "artwork/service.h"
#include "services/api/protojson/fields.h"
#include "services/api/protojson/protojson.h"

namespace pellar::api {
namespace {

namespace pb = google::protobuf;

// The function-local static is set from artwork::kServiceURL on the first call.
std::string& ArtworkUrlSetting() {
  static std::string url = artwork::kServiceURL;
  return url;
}

}  // namespace

const std::string& ArtworkServiceURL() { return ArtworkUrlSetting(); }

void SetArtworkServiceURL(std::string url) { ArtworkUrlSetting() = std::move(url); }

void FillArtworkUrls(pb::Message& message) {
  const protojson::MessageInfo& info = protojson::InfoOf(*message.GetDescriptor());
  const pb::Reflection& r = *message.GetReflection();
  // Both members are looked up by their JSON names. A record with only one of the two is not
  // filled here but is still walked below.
  auto hash = info.by_name.find("artworkHash");
  auto url = info.by_name.find("artworkUrl");
  if (hash != info.by_name.end() && url != info.by_name.end()) {
    std::string scratch;
    const std::string& artwork_hash = r.GetStringReference(message, hash->second->field, &scratch);
    // An empty hash leaves artworkUrl as it was. A base B with a non-empty hash h gives B/get/h.
    if (!artwork_hash.empty()) {
      r.SetString(&message, url->second->field, ArtworkServiceURL() + "/get/" + artwork_hash);
    }
  }
  for (const protojson::FieldInfo& field : info.fields) {
    // The walk descends into singular records only when they are present, and into every element
    // of repeated ones. Map fields are skipped.
    if (field.kind != protojson::FieldKind::kMessage || field.field->is_map()) continue;
    if (field.field->is_repeated()) {
      for (int i = 0, n = r.FieldSize(message, field.field); i < n; ++i) {
        FillArtworkUrls(*r.MutableRepeatedMessage(&message, field.field, i));
      }
    } else if (r.HasField(message, field.field)) {
      FillArtworkUrls(*r.MutableMessage(&message, field.field));
    }
  }
}

Result<std::string> MarshalJSON(pb::Message& message) {
  FillArtworkUrls(message);
  return protojson::Write(message);
}

Result<nlohmann::ordered_json> MarshalDocument(pb::Message& message) {
  auto text = MarshalJSON(message);
  if (!text) return std::unexpected(text.error());
  return nlohmann::ordered_json::parse(*text);  // valid: the writer wrote it
}

Status AppendDocumentJSON(pb::Message& message, std::string& out) {
  FillArtworkUrls(message);
  return protojson::Append(message, out, {.document_form = true});
}

Result<protojson::RowWriter> DocumentRowWriter(const pb::Descriptor& record,
                                               const schema::Cells& row) {
  const protojson::MessageInfo& info = protojson::InfoOf(record);
  for (const protojson::FieldInfo& field : info.fields) {
    // RowWriter writes cells without calling FillArtworkUrls, so a record field or an artworkUrl
    // member would make its text differ from AppendDocumentJSON's. Such records are refused here.
    if (field.kind == protojson::FieldKind::kMessage || field.field->json_name() == "artworkUrl")
      return Fail(record.full_name() + " is written from its records only");
  }
  return protojson::RowWriter::For(record, row, {.document_form = true});
}

Status UnmarshalJSON(std::string_view text, pb::Message& message) {
  return protojson::Read(text, message);
}

}  // namespace pellar::api
