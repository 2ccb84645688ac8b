/*
 * Tests Decode, which fills the fields that PELLAR_FIELDS lists for a record from a JSON object,
 * and KeysOf, which names each field's key and the kind of value it takes. Parse decodes into a
 * fresh Params, so each case starts from the member defaults, such as limit 7. The cases cover key
 * matching, null and missing values, lenient scalar conversion, out-of-range values whose error
 * names the field's path, and nested records, lists, maps and raw JSON.
 */
#include "lib/decode/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/decode/kinds.h"

namespace pellar::decode {
namespace {

using Json = nlohmann::json;

struct Folder {
  std::string path;
  bool enabled = false;
};
PELLAR_FIELDS(Folder, path, enabled);

// One member of each kind Decode handles. Key is capitalised so that key matching can be tested.
// limit starts at 7 so a test can tell a field left alone from one written as 0.
struct Params {
  std::string Key;
  bool status = false;
  std::int64_t limit = 7;
  std::uint32_t count = 0;
  std::uint8_t small = 0;
  std::int32_t offset = 0;
  double volume = 0;
  float level = 0;
  std::vector<std::string> ids;
  std::map<std::string, int> weights;
  std::optional<Folder> folder;
  std::vector<Folder> folders;
  Json data;
};
PELLAR_FIELDS(Params, Key, status, limit, count, small, offset, volume, level, ids, weights, folder,
              folders, data);

// Json::parse throws on malformed text, so every case must be valid JSON. When Decode fails, the
// partly filled Params is dropped and only the error is returned.
Result<Params> Parse(std::string_view text) {
  Params p;
  auto ok = Decode(Json::parse(text), p);
  if (!ok) return std::unexpected(ok.error());
  return p;
}

TEST(DecodeTest, KeysMatchNamesExactlyOrWithoutCase) {
  auto p = Parse(R"({"KEY":"a","Status":true,"unknown":[1,2]})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Key, "a");
  EXPECT_TRUE(p->status);
  EXPECT_EQ(p->limit, 7);  // missing: left as it was

  // Both spellings are present here: the exact match wins even though the case-insensitive one
  // comes first.
  auto exact = Parse(R"({"key":"lower","Key":"exact"})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Key, "exact");
}

// A null document succeeds as no parameters. A null value leaves its field as it was, so folder
// stays empty rather than holding a default Folder.
TEST(DecodeTest, NullAndNoParametersLeaveFields) {
  Params p;
  p.limit = 3;
  ASSERT_TRUE(Decode(Json(), p));
  EXPECT_EQ(p.limit, 3);
  ASSERT_TRUE(Decode(Json::parse(R"({"limit":null,"folder":null})"), p));
  EXPECT_EQ(p.limit, 3);
  EXPECT_FALSE(p.folder);
}

// One field of Params, the JSON given for it, and what it must read back as.
struct Case {
  const char* json;
  std::string (*read)(const Params&);
  const char* want;
};

std::string Text(const Params& p) { return p.Key; }
std::string Status(const Params& p) { return p.status ? "true" : "false"; }
std::string Limit(const Params& p) { return std::to_string(p.limit); }
std::string Count(const Params& p) { return std::to_string(p.count); }
std::string Offset(const Params& p) { return std::to_string(p.offset); }
// std::to_string prints doubles with six decimals, hence "0.250000" below.
std::string Volume(const Params& p) { return std::to_string(p.volume); }
std::string Ids(const Params& p) {
  std::string out;
  for (auto& id : p.ids) out += id + ";";
  return out;
}

// A text field takes numbers and booleans as written: 5.0 as "5", 1e21 in full, true as "1". A
// boolean takes "true", "F", "" and any number, judged by zero or nonzero. Integers drop fractions
// toward zero, so -2.9 gives -2. They read "0x1f" as hexadecimal 31 and "017" as octal 15, and an
// empty string gives zero. A lone string becomes a one-item list, and an empty object an empty
// one.
TEST(DecodeTest, ScalarsConvertLeniently) {
  const Case cases[] = {
      {R"({"key":7})", Text, "7"},
      {R"({"key":1.5})", Text, "1.5"},
      {R"({"key":5.0})", Text, "5"},
      {R"({"key":1e21})", Text, "1000000000000000000000"},
      {R"({"key":true})", Text, "1"},
      {R"({"status":"true"})", Status, "true"},
      {R"({"status":"F"})", Status, "false"},
      {R"({"status":""})", Status, "false"},
      {R"({"status":2})", Status, "true"},
      {R"({"status":0.0})", Status, "false"},
      {R"({"limit":2.9})", Limit, "2"},
      {R"({"limit":-2.9})", Limit, "-2"},
      {R"({"limit":true})", Limit, "1"},
      {R"({"limit":"0x1f"})", Limit, "31"},
      {R"({"limit":"017"})", Limit, "15"},
      {R"({"limit":"-12"})", Limit, "-12"},
      {R"({"limit":""})", Limit, "0"},
      {R"({"limit":-9223372036854775808})", Limit, "-9223372036854775808"},
      {R"({"limit":"-9223372036854775808"})", Limit, "-9223372036854775808"},
      {R"({"count":4294967295})", Count, "4294967295"},
      {R"({"offset":-2147483648})", Offset, "-2147483648"},
      {R"({"volume":"0.25"})", Volume, "0.250000"},
      {R"({"volume":false})", Volume, "0.000000"},
      {R"({"volume":""})", Volume, "0.000000"},
      {R"({"ids":"one"})", Ids, "one;"},
      {R"({"ids":["a",2,true]})", Ids, "a;2;1;"},
      {R"({"ids":{}})", Ids, ""},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.json);
    ASSERT_TRUE(p) << c.json << ": " << p.error().message();
    EXPECT_EQ(c.read(*p), c.want) << c.json;
  }
}

// Bounds are exact for each width: 9223372036854775808 is one past int64's maximum and 4294967296
// one past uint32's. Negative values never wrap into unsigned fields, and 1e39 is past float's
// range. The message quotes the declared name (Key, not key) and a path into maps and lists, such
// as weights.a or folders[1].enabled.
TEST(DecodeTest, ValuesThatDoNotFitFailNamingTheField) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"status":"yes"})", "\"status\""},
      {R"({"limit":1e30})", "\"limit\""},
      {R"({"limit":9223372036854775808})", "\"limit\""},
      {R"({"limit":9.3e18})", "\"limit\""},
      {R"({"limit":"9223372036854775808"})", "\"limit\""},
      {R"({"limit":"12abc"})", "\"limit\""},
      {R"({"limit":[1]})", "\"limit\""},
      {R"({"count":-1})", "\"count\""},
      {R"({"count":-0.5e1})", "\"count\""},
      {R"({"count":"-1"})", "\"count\""},
      {R"({"count":4294967296})", "\"count\""},
      {R"({"small":256})", "\"small\""},
      {R"({"offset":2147483648})", "\"offset\""},
      {R"({"level":1e39})", "\"level\""},
      {R"({"volume":"loud"})", "\"volume\""},
      {R"({"volume":"NaN"})", "\"volume\""},
      {R"({"volume":"-Infinity"})", "\"volume\""},
      {R"({"volume":"inf"})", "\"volume\""},
      {R"({"key":{"a":1}})", "\"Key\""},
      {R"({"weights":[1]})", "\"weights\""},
      {R"({"weights":{"a":"x"}})", "\"weights.a\""},
      {R"({"folders":[{"path":"a"},{"enabled":"maybe"}]})", "\"folders[1].enabled\""},
      {R"({"folder":"text"})", "\"folder\""},
  };
  for (const auto& [json, name] : cases) {
    auto p = Parse(json);
    ASSERT_FALSE(p) << json;
    EXPECT_NE(p.error().message().find(name), std::string::npos)
        << json << " -> " << p.error().message();
  }
}

// NaN can't be written in JSON text, so the value is built directly. After the failure, limit
// still holds its default 7.
TEST(DecodeTest, NaNIntoAnIntegerFails) {
  Params p;
  Json input = {{"limit", std::nan("")}};
  auto ok = Decode(input, p);
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().message().find("limit"), std::string::npos);
  EXPECT_EQ(p.limit, 7);
}

// Nested keys also match without case, "1" reads as true, and map values convert like scalars. The
// Json field keeps its value unchanged, nulls included, and an empty array decodes as an empty
// map.
TEST(DecodeTest, NestedRecordsListsMapsAndAnyValue) {
  auto p = Parse(R"({"folder":{"PATH":"/music","enabled":"1"},
                     "folders":[{"path":"a"},{"path":"b","enabled":true}],
                     "weights":{"x":1,"y":"2"}, "data":{"a":[1,{"b":null}]}})");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->folder);
  EXPECT_EQ(p->folder->path, "/music");
  EXPECT_TRUE(p->folder->enabled);
  ASSERT_EQ(p->folders.size(), 2u);
  EXPECT_EQ(p->folders[1].path, "b");
  EXPECT_TRUE(p->folders[1].enabled);
  EXPECT_EQ(p->weights, (std::map<std::string, int>{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(p->data, Json::parse(R"({"a":[1,{"b":null}]})"));

  auto empty = Parse(R"({"weights":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->weights.empty());
}

// The words the list of commands gives for each key: what Decode takes there.
TEST(DecodeTest, KeysOfNameEveryFieldsKindInFieldOrder) {
  // Every integer width reads as "integer", and both float and double as "number". Containers
  // prefix their element's kind, and a record spells out its own fields inline.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Key", "text"},
      {"status", "boolean"},
      {"limit", "integer"},
      {"count", "integer"},
      {"small", "integer"},
      {"offset", "integer"},
      {"volume", "number"},
      {"level", "number"},
      {"ids", "list of text"},
      {"weights", "object of integer"},
      {"folder", "object {path: text, enabled: boolean}"},
      {"folders", "list of object {path: text, enabled: boolean}"},
      {"data", "any JSON value"},
  };
  EXPECT_EQ(KeysOf<Params>(), want);
}

// An array or a string as the whole document fails, unlike null, which counts as no parameters.
TEST(DecodeTest, ParametersThatAreNotAnObjectFail) {
  Params p;
  EXPECT_FALSE(Decode(Json::array({1}), p));
  EXPECT_FALSE(Decode(Json("text"), p));
}

}  // namespace
}  // namespace pellar::decode
