/*
 * Checks that the condition and order builders turn query items into SQL text with placeholders
 * plus a parallel list of values, naming only columns that a catalog knows. A fake catalog allows
 * a fixed set of table.column pairs. Every field is checked against it, quoted as
 * "table"."column", and qualified with the base table "t" when bare. Unknown fields and malformed
 * order terms must fail with an invalid-argument error instead of reaching the SQL text.
 */
#include "db/driver/sqldriver/condition.h"

#include <gtest/gtest.h>

#include <set>

namespace pellar::driver::sqldriver {
namespace {

class FakeCatalog : public ColumnCatalog {
 public:
  bool HasColumn(std::string_view table, std::string_view column) const override {
    return known_.contains(std::string(table) + "." + std::string(column));
  }

 private:
  // Holds only table.column pairs; "t.-" lets the tests show a name that needs quoting, and only
  // one column of albums is allowed.
  std::set<std::string> known_{"t.a",
                               "t.b",
                               "t.c",
                               "t.d",
                               "t.-",
                               "t.isDeleted",
                               "t.dateAdded",
                               "t.playlistId",
                               "t.normalizedName",
                               "t.albumName",
                               "albums.normalizedName"};
};

const FakeCatalog kCatalog;

// An item with no field adds no text and no value, whatever its value of 5 and its connector.
QueryWhere Nothing(WhereItemOp join = WhereItemOpAnd) { return QueryWhere{"", FieldOpEq, 5, join}; }

TEST(ConditionTest, TextAndValues) {
  const std::string a = R"("t"."a")", b = R"("t"."b")", c = R"("t"."c")";
  // The backslash named here is the escape that the LIKE patterns below use for a literal %, _ and
  // \.
  const std::string like = R"( LIKE ? ESCAPE '\')";
  struct Case {
    const char* name;
    std::vector<QueryWhere> items;
    std::string text;
    std::vector<Value> values;
  } cases[] = {
      {"empty", {}, "", {}},
      {"only no-op items", {Nothing(), Nothing(WhereItemOpOr)}, "", {}},
      {"and then or then and",
       {Where("a", FieldOpEq, 1), Where("b", FieldOpEq, 2, WhereItemOpOr),
        Where("c", FieldOpEq, 3)},
       a + " = ? OR " + b + " = ? AND " + c + " = ?",
       {1, 2, 3}},
      {"group keeps its own connector",
       {Where("a", FieldOpEq, 1),
        Group({Where("b", FieldOpEq, 2, WhereItemOpOr), Where("c", FieldOpEq, 3, WhereItemOpOr)})},
       a + " = ? AND (" + b + " = ? OR " + c + " = ?)",
       {1, 2, 3}},
      {"first item's OR dropped", {Where("a", FieldOpEq, 1, WhereItemOpOr)}, a + " = ?", {1}},
      {"skipped first item, OR second",
       {Nothing(), Where("b", FieldOpGt, 2, WhereItemOpOr), Where("c", FieldOpLte, 3)},
       b + " > ? AND " + c + " <= ?",
       {2, 3}},
      {"nested groups",
       {Group({Where("a", FieldOpNotEq, 1),
               Group({Where("b", FieldOpLt, 2), Nothing()}, WhereItemOpOr)}),
        Where("c", FieldOpGte, 3, WhereItemOpOr)},
       "(" + a + " != ? OR (" + b + " < ?)) OR " + c + " >= ?",
       {1, 2, 3}},
      {"group of no-ops adds nothing",
       {Group({Nothing()}), Where("a", FieldOpEq, 1)},
       a + " = ?",
       {1}},
      {"in list", {Where("a", FieldOpIn, Value::List{1, 2, 3})}, a + " IN (?, ?, ?)", {1, 2, 3}},
      {"in scalar", {Where("a", FieldOpIn, 1)}, a + " IN (?)", {1}},
      {"empty in and not in",
       {Where("a", FieldOpIn, Value::List{}), Where("b", FieldOpNotIn, Value::List{})},
       a + " IN () AND " + b + " NOT IN ()",
       {}},
      {"like pattern", {Where("a", FieldOpLike, "two words")}, a + like, {"%two%words%"}},
      {"like wildcards and escape are literal",
       {Where("a", FieldOpLike, R"(100% a_b c\d)")},
       a + like,
       {R"(%100\%%a\_b%c\\d%)"}},
      {"like non-text stays", {Where("a", FieldOpLike, 5)}, a + like, {5}},
      {"match", {Where("a", FieldOpMatch, "x")}, a + " MATCH ?", {"x"}},
      {"null value", {Where("a", FieldOpEq, nullptr)}, a + " = ?", {nullptr}},
      {"hyphen column", {Where("-", FieldOpEq, "u")}, R"("t"."-" = ?)", {"u"}},
      {"qualified column of a joined table",
       {Where("albums.normalizedName", FieldOpLike, "x")},
       R"("albums"."normalizedName" LIKE ? ESCAPE '\')",
       {"%x%"}},
  };
  for (const Case& c : cases) {
    // Each item's connector joins it to what was emitted before, with no parentheses added, so "a
    // OR b AND c" keeps SQL's own precedence. The first emitted item's connector is dropped, even
    // after skipped items. A group wraps its emitted items in parentheses, or vanishes when none
    // are emitted.
    auto built = BuildCondition(c.items, "t", kCatalog);
    ASSERT_TRUE(built) << c.name << ": " << built.error().message();
    EXPECT_EQ(built->text, c.text) << c.name;
    EXPECT_EQ(built->values, c.values) << c.name;
  }
}

TEST(ConditionTest, PlaylistItemsSearch) {
  std::string p = "0123456789abcdef01234567";
  std::vector<QueryWhere> items{
      Where("isDeleted", FieldOpEq, false), Where("playlistId", FieldOpEq, p),
      Group({Where("t.normalizedName", FieldOpLike, "night fever", WhereItemOpOr),
             Where("t.albumName", FieldOpLike, "night fever", WhereItemOpOr)})};
  auto built = BuildCondition(items, "t", kCatalog);
  ASSERT_TRUE(built) << built.error().message();
  // The qualified "t.normalizedName" comes out the same as a bare field of the base table.
  EXPECT_EQ(built->text,
            R"("t"."isDeleted" = ? AND "t"."playlistId" = ? AND ("t"."normalizedName" LIKE ? )"
            R"(ESCAPE '\' OR "t"."albumName" LIKE ? ESCAPE '\'))");
  // false binds as 0, and both LIKE values become "%night%fever%".
  EXPECT_EQ(built->values, (std::vector<Value>{0, p, "%night%fever%", "%night%fever%"}));
}

TEST(ConditionTest, UnknownFieldsAreRefused) {
  // Covers names the catalog lacks, expression text, an unknown table, empty or extra dotted
  // parts, pre-quoted names and an albums column that is not listed.
  for (const char* field :
       {"e", "a = 1 OR 1", "a; DROP TABLE t", "x.a", "t.", ".a", "t.a.b", "\"a\"", "albums.id"}) {
    auto built = BuildCondition({Where(field, FieldOpEq, 1)}, "t", kCatalog);
    ASSERT_FALSE(built) << field;
    EXPECT_EQ(built.error().code(), ErrorCode::kInvalidArgument) << field;
  }
  // An operator outside the enumeration must also fail.
  auto bad_op = BuildCondition({Where("a", static_cast<FieldOp>(42), 1)}, "t", kCatalog);
  EXPECT_FALSE(bad_op);
}

TEST(OrderTermTest, KnownColumnsWithDirection) {
  struct Case {
    const char* term;
    const char* sql;
  } cases[] = {
      {"dateAdded", R"("t"."dateAdded")"},
      {"dateAdded desc", R"("t"."dateAdded" DESC)"},
      {" dateAdded  DESC ", R"("t"."dateAdded" DESC)"},
      {"dateAdded asc", R"("t"."dateAdded")"},
      {"albums.normalizedName desc", R"("albums"."normalizedName" DESC)"},
      {"-", R"("t"."-")"},
  };
  for (const Case& c : cases) {
    // A term is a known column plus an optional direction, trimmed and case-insensitive; ASC is
    // dropped as the default and DESC is kept.
    auto term = OrderTerm(c.term, "t", kCatalog);
    ASSERT_TRUE(term) << c.term << ": " << term.error().message();
    EXPECT_EQ(*term, c.sql) << c.term;
  }
}

TEST(OrderTermTest, InjectionAttemptsAreRefused) {
  // Anything beyond one column and one direction word fails: extra clauses, subqueries, literals,
  // COLLATE, unknown or repeated directions, functions, comment markers, quoted names and unlisted
  // tables.
  for (const char* term : {"", "desc", "dateAdded; DROP TABLE t", "dateAdded desc; DROP TABLE t",
                           "dateAdded, (SELECT 1)", "(SELECT a FROM t)", "1",
                           "dateAdded COLLATE nocase", "dateAdded sideways", "random()", "a--",
                           "dateAdded desc desc", "\"a\"", "x.a", "sqlite_master.name"}) {
    auto term_sql = OrderTerm(term, "t", kCatalog);
    ASSERT_FALSE(term_sql) << term;
    EXPECT_EQ(term_sql.error().code(), ErrorCode::kInvalidArgument) << term;
  }
}

}  // namespace
}  // namespace pellar::driver::sqldriver
