// Parameters decode object identifiers and flags through the converters beside their types.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "lib/decode/decode.h"
#include "ptypes/cbool/cbool.h"
#include "ptypes/objectid/objectid.h"

namespace pellar {
namespace {

using Json = nlohmann::json;

// JSON keys map onto these member names. The lower-case "iscompilation" key still fills
// isCompilation, so key matching tolerates a difference in case.
struct TrackParams {
  std::optional<objectid::ObjectId> id;
  std::vector<objectid::ObjectId> ids;
  std::optional<cbool::ConvertibleBoolean> isCompilation;
};
// Each member listed here is matched to a JSON key by decode::Decode. A key that is absent leaves
// its optional member empty.
PELLAR_FIELDS(TrackParams, id, ids, isCompilation);

Result<TrackParams> Parse(const char* params) {
  TrackParams p;
  // A failed Decode returns a Status whose message names the offending field, and the failure test
  // searches that message.
  if (Status decoded = decode::Decode(Json::parse(params), p); !decoded) {
    return std::unexpected(decoded.error());
  }
  return p;
}

TEST(ConvertersTest, HexTextsBecomeIdentifiersAndBooleansFlags) {
  auto p = Parse(R"({"id":"0123456789ABCDEF01234567","ids":["00000000000000000000000a"],
                     "iscompilation":true})");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->id);
  // Upper-case input comes back lower case from Hex, so the identifier keeps bytes rather than the
  // original text.
  EXPECT_EQ(objectid::Hex(*p->id), "0123456789abcdef01234567");
  ASSERT_EQ(p->ids.size(), 1u);
  EXPECT_EQ(objectid::Hex(p->ids[0]), "00000000000000000000000a");
  ASSERT_TRUE(p->isCompilation);
  EXPECT_TRUE(p->isCompilation->v());

  auto none = Parse(R"({"isCompilation":false})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->id);
  // A key that is present with false gives an engaged optional whose v() is false.
  EXPECT_FALSE(none->isCompilation->v());
}

TEST(ConvertersTest, BadIdentifiersAndFlagsFailNamingTheField) {
  // A text one digit short or one digit long gives the generic ObjectID message. A bad digit or a
  // wrong JSON type gives a message naming the field, and vector entries are named with their
  // index, as in "ids[1]". A quoted "true" fails for the flag.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"0123456789abcdef0123456"})", "the provided hex string is not a valid ObjectID"},
      {R"({"id":"0123456789abcdef012345678"})", "the provided hex string is not a valid ObjectID"},
      {R"({"id":"0123456789abcdef0123456z"})", "\"id\""},
      {R"({"id":12})", "\"id\""},
      {R"({"ids":["0123456789abcdef01234567","x"]})", "\"ids[1]\""},
      {R"({"isCompilation":"true"})", "\"isCompilation\""},
  };
  for (const auto& [params, want] : cases) {
    auto p = Parse(params);
    ASSERT_FALSE(p) << params;
    EXPECT_NE(p.error().message().find(want), std::string::npos)
        << params << " -> " << p.error().message();
  }
}

}  // namespace
}  // namespace pellar
