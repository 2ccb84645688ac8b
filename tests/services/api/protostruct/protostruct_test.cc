/*
 * Tests EncodeToStruct, which turns a JSON value into a protobuf Struct, with nested objects as
 * nested Structs and booleans, strings, nulls and numbers as the matching Value kinds. Kinds it
 * refuses produce an error with one fixed message.
 */
#include "services/api/protostruct/protostruct.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pellar::protostruct {
namespace {

using nlohmann::json;

TEST(EncodeToStructTest, NestedDocuments) {
  auto empty = EncodeToStruct(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->fields_size(), 0);

  auto s = EncodeToStruct({{"lastModified", {{"$gt", std::int64_t{1500}}}},
                           {"inner", json::object()},
                           {"isDeleted", false},
                           {"name", "x"},
                           {"none", nullptr},
                           {"ratio", 0.5},
                           {"big", (std::int64_t{1} << 53) + 1}});
  ASSERT_TRUE(s) << s.error().message();
  const auto& f = s->fields();
  const auto& gt = f.at("lastModified").struct_value().fields().at("$gt");
  EXPECT_EQ(gt.number_value(), 1500.0);
  EXPECT_TRUE(f.at("inner").has_struct_value());
  EXPECT_EQ(f.at("inner").struct_value().fields_size(), 0);
  EXPECT_EQ(f.at("isDeleted").kind_case(), google::protobuf::Value::kBoolValue);
  EXPECT_FALSE(f.at("isDeleted").bool_value());
  EXPECT_EQ(f.at("name").string_value(), "x");
  EXPECT_EQ(f.at("none").kind_case(), google::protobuf::Value::kNullValue);
  EXPECT_EQ(f.at("ratio").number_value(), 0.5);
  // 2^53 + 1 has no exact double, so the stored number rounds down to 2^53.
  EXPECT_EQ(f.at("big").number_value(), std::ldexp(1.0, 53));
}

TEST(EncodeToStructTest, RefusesOtherKinds) {
  // Unsigned integers, arrays and binary values each fail, even two levels down.
  for (const json& value : {json(std::uint64_t{1}), json::array({1}), json::binary({1})}) {
    auto s = EncodeToStruct({{"a", {{"b", value}}}});
    ASSERT_FALSE(s) << value.dump();
    EXPECT_EQ(s.error().message(), "protostruct: unknown kind");
  }
  // A top-level array is refused, while a top-level null is accepted.
  EXPECT_FALSE(EncodeToStruct(json::array()));
  ASSERT_TRUE(EncodeToStruct(nullptr));
}

}  // namespace
}  // namespace pellar::protostruct
