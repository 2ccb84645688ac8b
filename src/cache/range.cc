/*
 * Implements merging, splitting and lookup over byte ranges whose bounds compare as closed, and
 * keeps Ranges as sorted, non-meeting members by merging after every append.
 */
#include "cache/range.h"

#include <algorithm>

namespace pellar::cache {

std::string Range::String() const { return std::to_string(start) + " - " + std::to_string(end); }

bool Range::Merge(const Range& o) {
  if (!Meets(o)) return false;
  start = std::min(start, o.start);
  end = std::max(end, o.end);
  return true;
}

Difference Range::Diff(const Range& o) const {
  if (!Meets(o)) return {Range{}, {o}};
  Difference d;
  if (o.start < start) d.rest.push_back({o.start, start});
  if (o.end > end) d.rest.push_back({end, o.end});
  // With this {10, 20}: o {5, 25} gives rest {5, 10}, {20, 25} and common {10, 20}; o {12, 15}
  // gives no rest and common {12, 15}.
  d.common = d.rest.empty() ? o : *this;
  return d;
}

void Ranges::Append(Range r) {
  auto met =
      std::find_if(members.begin(), members.end(), [&](const Range& m) { return m.Meets(r); });
  if (met != members.end()) {
    met->Merge(r);
  } else {
    members.push_back(r);
  }
  // The grown member may now meet its neighbours, so sorting by start and combining adjacent pairs
  // restores the invariant.
  std::sort(members.begin(), members.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  Combine();
}

void Ranges::Combine() {
  size_t i = 0;
  while (i + 1 < members.size()) {
    if (members[i].Merge(members[i + 1])) {
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
}

uint64_t Ranges::TotalSize() const {
  uint64_t total = 0;
  for (const Range& r : members) total += static_cast<uint64_t>(r.Len());
  return total;
}

Range Ranges::FirstExists(Range q) const {
  if (members.empty()) return {};
  Range candidate = members.front();
  for (const Range& m : members) {
    // With members {0, 100} and {200, 300}, q.start 150 stops at the second member and returns {0,
    // 100}.
    if (m.start > q.start) break;
    candidate = m;
    if (m.end >= q.start) break;
  }
  return candidate;
}

Range Ranges::GetExists(Range q) const {
  for (const Range& m : members) {
    if (m.Meets(q)) return {std::max(m.start, q.start), std::min(m.end, q.end)};
  }
  return {};
}

int64_t Ranges::FirstMissing(int64_t size) const {
  int64_t next = 0;
  for (const Range& m : members) {
    if (m.start > next) break;
    // With members {0, 200} and {300, 400}, next stops at 200; a size of 150 gives 150.
    next = std::max(next, m.end);
  }
  return std::min(next, size);
}

std::string Ranges::String() const {
  std::string text;
  for (const Range& r : members) text += r.String() + "\n";
  return text;
}

}  // namespace pellar::cache
