/*
 * Tests for Range, a start and end byte pair, and Ranges, a sorted list of Range kept merged by
 * Append. Table cases cover merging, lookups at a point or over a span, the first missing byte,
 * and the split that Range::Diff makes.
 */
#include "cache/range.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellar::cache {
namespace {

Ranges Of(std::vector<Range> r) { return Ranges{std::move(r)}; }

TEST(RangesTest, AppendKeepsMaximalSortedRanges) {
  struct Case {
    const char* name;
    std::vector<Range> start;
    std::vector<Range> appended;
    std::vector<Range> want;
  };
  // Members merge when one's end equals the next one's start, and a one-byte gap keeps them apart.
  // An empty range such as 10 to 10 stays as a member until a neighbour touching it arrives, as 0
  // to 10 does here.
  const Case cases[] = {
      {"touching ranges merge", {{0, 100}}, {{100, 200}}, {{0, 200}}},
      {"a missing byte keeps them apart", {{0, 100}}, {{101, 200}}, {{0, 100}, {101, 200}}},
      {"a bridge joins two members", {{0, 100}, {120, 300}}, {{50, 150}}, {{0, 300}}},
      {"an empty write stays as a member", {}, {{10, 10}}, {{10, 10}}},
      {"an empty member merges later", {{10, 10}}, {{0, 10}}, {{0, 10}}},
      {"out of order", {}, {{500, 600}, {0, 100}, {100, 500}}, {{0, 600}}},
      {"inside a member", {{0, 100}}, {{10, 20}}, {{0, 100}}},
      {"sorted on insert", {{300, 400}}, {{0, 100}}, {{0, 100}, {300, 400}}},
      {"one range swallows many", {{0, 10}, {20, 30}, {40, 50}}, {{5, 45}}, {{0, 50}}},
  };
  for (const Case& c : cases) {
    Ranges ranges = Of(c.start);
    for (const Range& r : c.appended) ranges.Append(r);
    EXPECT_EQ(ranges, Of(c.want)) << c.name << ": got " << ranges.String();
  }
}

TEST(RangesTest, FirstExistsAndGetExists) {
  struct Case {
    std::vector<Range> ranges;
    int64_t at;
    Range want;
  };
  // FirstExists at a point returns the member holding it, or the last member before it, or the
  // first member when none comes before. An empty list returns 0 to 0. At 100, the member 0 to 100
  // still counts because its end is compared as closed.
  const Case first[] = {
      {{{0, 100}, {200, 300}}, 50, {0, 100}},   // holds it
      {{{0, 100}, {200, 300}}, 150, {0, 100}},  // the last before it
      {{{200, 300}}, 50, {200, 300}},           // the first member
      {{{0, 100}, {200, 300}}, 100, {0, 100}},  // the end compared as closed
      {{{0, 100}, {200, 300}}, 250, {200, 300}},
      {{{0, 100}, {200, 300}}, 900, {200, 300}},
      {{}, 5, {0, 0}},
  };
  for (const Case& c : first) {
    EXPECT_EQ(Of(c.ranges).FirstExists({c.at, c.at}), c.want) << c.at;
  }
  // GetExists returns the overlap with the query, so 50 to 149 against 0 to 100 gives 50 to 100.
  // With no overlap it returns 0 to 0.
  EXPECT_EQ(Of({{0, 100}}).GetExists({50, 149}), (Range{50, 100}));
  EXPECT_EQ(Of({{100, 300}}).GetExists({50, 149}), (Range{100, 149}));
  EXPECT_EQ(Of({{200, 300}}).GetExists({50, 149}), (Range{0, 0}));
}

TEST(RangesTest, FirstMissingAndTotals) {
  // FirstMissing is 0 when byte 0 is missing, otherwise the end of the range starting at 0, which
  // is the size when the item is full.
  EXPECT_EQ(Of({}).FirstMissing(1000), 0);
  EXPECT_EQ(Of({{0, 300}, {600, 1000}}).FirstMissing(1000), 300);
  EXPECT_EQ(Of({{10, 1000}}).FirstMissing(1000), 0);
  EXPECT_EQ(Of({{0, 1000}}).FirstMissing(1000), 1000);
  EXPECT_EQ(Of({{0, 10}, {20, 30}}).TotalSize(), 20u);
  EXPECT_EQ(Of({{0, 10}, {20, 30}}).String(), "0 - 10\n20 - 30\n");
}

TEST(RangeTest, MergeAndDiff) {
  Range r{10, 20};
  // A touching range merges. Starting at 31 leaves byte 30 uncovered, so the merge returns false
  // and r is unchanged.
  EXPECT_TRUE(r.Merge({20, 30}));
  EXPECT_EQ(r, (Range{10, 30}));
  EXPECT_FALSE(r.Merge({31, 40}));
  EXPECT_EQ(r, (Range{10, 30}));
  EXPECT_TRUE(r.InRange(30));
  EXPECT_FALSE((Range{5, 5}).Valid());
  EXPECT_EQ(r.String(), "10 - 30");

  struct Case {
    Range range, o, common;
    std::vector<Range> rest;
  };
  // In each case, rest lists the parts of o outside range. For example, 0 to 30 without 10 to 20
  // leaves 0 to 10 and 20 to 30.
  const Case cases[] = {
      {{10, 20}, {30, 40}, {0, 0}, {{30, 40}}},           // apart
      {{10, 20}, {12, 18}, {12, 18}, {}},                 // within
      {{10, 20}, {5, 15}, {10, 20}, {{5, 10}}},           // over the start
      {{10, 20}, {15, 25}, {10, 20}, {{20, 25}}},         // over the end
      {{10, 20}, {0, 30}, {10, 20}, {{0, 10}, {20, 30}}}  // around
  };
  for (const Case& c : cases) {
    Difference d = c.range.Diff(c.o);
    EXPECT_EQ(d.common, c.common) << c.o.String();
    EXPECT_EQ(d.rest, c.rest) << c.o.String();
  }
}

}  // namespace
}  // namespace pellar::cache
