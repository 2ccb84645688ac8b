#include "cache/range.h"

#include <algorithm>

namespace pellar::cache {

std::string Range::String() const { return std::to_string(Start) + " - " + std::to_string(End); }

bool Range::Merge(const Range& o) {
  if (!Meets(o)) return false;
  Start = std::min(Start, o.Start);
  End = std::max(End, o.End);
  return true;
}

Difference Range::Diff(const Range& o) const {
  if (!Meets(o)) return {Range{}, {o}};
  Difference d;
  if (o.Start < Start) d.rest.push_back({o.Start, Start});
  if (o.End > End) d.rest.push_back({End, o.End});
  d.common = d.rest.empty() ? o : *this;
  return d;
}

void Ranges::Append(Range r) {
  auto met = std::find_if(R.begin(), R.end(), [&](const Range& m) { return m.Meets(r); });
  if (met != R.end()) {
    met->Merge(r);
  } else {
    R.push_back(r);
  }
  std::sort(R.begin(), R.end(), [](const Range& a, const Range& b) { return a.Start < b.Start; });
  Combine();
}

void Ranges::Combine() {
  size_t i = 0;
  while (i + 1 < R.size()) {
    if (R[i].Merge(R[i + 1])) {
      R.erase(R.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
}

uint64_t Ranges::TotalSize() const {
  uint64_t total = 0;
  for (const Range& r : R) total += static_cast<uint64_t>(r.Len());
  return total;
}

Range Ranges::FirstExists(Range q) const {
  if (R.empty()) return {};
  Range candidate = R.front();
  for (const Range& m : R) {
    if (m.Start > q.Start) break;
    candidate = m;
    if (m.End >= q.Start) break;
  }
  return candidate;
}

Range Ranges::GetExists(Range q) const {
  for (const Range& m : R) {
    if (m.Meets(q)) return {std::max(m.Start, q.Start), std::min(m.End, q.End)};
  }
  return {};
}

int64_t Ranges::FirstMissing(int64_t size) const {
  int64_t next = 0;
  for (const Range& m : R) {
    if (m.Start > next) break;
    next = std::max(next, m.End);
  }
  return std::min(next, size);
}

std::string Ranges::String() const {
  std::string text;
  for (const Range& r : R) text += r.String() + "\n";
  return text;
}

}  // namespace pellar::cache
