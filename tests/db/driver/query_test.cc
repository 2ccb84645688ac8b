/*
 * Exercises the query builder and its value and error helpers. Each builder call returns the
 * query, so calls chain, and the read-only Querier view must show what was set. Copy must
 * deep-copy nested where groups. Value folds booleans and unsigned integers into 64-bit integers.
 * A not-found error is told by its code.
 */
#include "db/driver/query.h"

#include <gtest/gtest.h>

#include "db/driver/not_found.h"

namespace pellar::driver {
namespace {

TEST(QueryTest, BuildersChainAndFillTheFields) {
  Query query;
  query.AddSelect("tracks.*")
      .AddJoin("LEFT JOIN albums ON tracks.albumId = albums.id", {7})
      .AppendWhere({Where("isDeleted", FieldOpEq, false)})
      .AppendOrder("dateAdded desc")
      .AddOmit("localId")
      .SetLimit(10)
      .SetOffset(20);
  const Querier& q = query;
  ASSERT_EQ(q.Selects().size(), 1u);
  EXPECT_EQ(q.Selects()[0].query, "tracks.*");
  ASSERT_EQ(q.Joins().size(), 1u);
  EXPECT_EQ(q.Joins()[0].args, std::vector<Value>{7});
  ASSERT_EQ(q.Where().size(), 1u);
  // The false given to Where is stored as the integer 0.
  EXPECT_EQ(q.Where()[0].value, Value(int64_t{0}));
  EXPECT_EQ(q.Order(), std::vector<std::string>{"dateAdded desc"});
  EXPECT_EQ(q.Omit(), std::vector<std::string>{"localId"});
  EXPECT_EQ(q.Limit(), 10);
  EXPECT_EQ(q.Offset(), 20);
}

TEST(QueryTest, CopyIsIndependentBothWays) {
  Query source;
  source.AppendWhere({Group({Where("a", FieldOpEq, 1), Where("b", FieldOpIn, Value::List{1, 2})})});
  source.AppendOrder("a");
  // The copy is taken before any change, so later edits on either side show whether nested vectors
  // are shared.
  Query copy = source.Copy();

  source.AppendWhere({Where("c", FieldOpEq, 3)});
  // This edit inside the nested group must not reach the copy, whose first value stays 1.
  source.where[0].group[0].value = 99;
  source.SetLimit(5).SetOffset(5).AppendOrder("b");
  copy.where[0].group.push_back(Where("d", FieldOpEq, 4));
  copy.AddSelect("x");

  ASSERT_EQ(copy.where.size(), 1u);
  EXPECT_EQ(copy.where[0].group[0].value, Value(1));
  // The two copied items plus the one pushed onto the copy alone.
  EXPECT_EQ(copy.where[0].group.size(), 3u);
  EXPECT_EQ(copy.limit, 0);
  EXPECT_EQ(copy.offset, 0);
  EXPECT_EQ(copy.order.size(), 1u);
  EXPECT_EQ(source.where[0].group.size(), 2u);
  EXPECT_TRUE(source.selects.empty());
}

TEST(QueryTest, ItemKinds) {
  EXPECT_TRUE(Where("a", FieldOpEq, 1).is_condition());
  EXPECT_TRUE(Group({Where("a", FieldOpEq, 1)}).is_group());
  // An item with an empty field is neither a condition nor a group, and an empty group is not a
  // group either.
  QueryWhere nothing{"", FieldOpEq, 5};
  EXPECT_FALSE(nothing.is_condition());
  EXPECT_FALSE(nothing.is_group());
  EXPECT_FALSE(Group({}).is_group());
}

TEST(ValueTest, DatabaseForms) {
  // Booleans become 1 and 0 and unsigned values widen to int64, so equal database values compare
  // equal.
  EXPECT_EQ(Value(true), Value(int64_t{1}));
  EXPECT_EQ(Value(false), Value(int64_t{0}));
  EXPECT_EQ(Value(uint32_t{7}), Value(int64_t{7}));
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value(nullptr).is_null());
  EXPECT_EQ(*Value("x").text(), "x");
  Value list(std::vector<bool>{true, false});
  ASSERT_TRUE(list.is_list());
  // A bool vector becomes a list of integers: {true, false} gives {1, 0}.
  EXPECT_EQ(*list.list(), (Value::List{1, 0}));
}

// Recognised by its code, which wrapping keeps, and never by its text.
TEST(NotFoundTest, RecognisedByCode) {
  EXPECT_EQ(ErrNotFound().message(), "record not found");
  const struct {
    const char* name;
    Error error;
    bool not_found;
  } cases[] = {
      {"the error itself", ErrNotFound(), true},
      {"wrapped with its context", ErrNotFound().wrap("get track"), true},
      {"wrapped twice", ErrNotFound().wrap("get track").wrap("up-sync"), true},
      {"another error of the code", Error("gone", ErrorCode::kNotFound), true},
      {"the text without the code", Error("record not found"), false},
      {"another code", Error("record not found", ErrorCode::kInvalidArgument), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNotFound(c.error), c.not_found) << c.name;
  // A copied error keeps its code.
  Error copy = ErrNotFound();
  EXPECT_TRUE(IsNotFound(copy));
}

}  // namespace
}  // namespace pellar::driver
