#pragma once
// Byte ranges of a cached file. A stored range (a member of Ranges) is half-open: bytes start
// up to but not including end are on disk. A requested range (what the network is asked for)
// is inclusive, end being the last byte wanted, as in an HTTP "Range" header. Two ranges are
// compared with both bounds closed, so {0, 100} and {100, 200} meet and merge.

#include <cstdint>
#include <string>
#include <vector>

namespace pellar::cache {

struct Difference;

struct Range {
  int64_t start = 0;
  int64_t end = 0;

  int64_t Len() const { return end - start; }
  bool Valid() const { return start < end; }
  bool InRange(int64_t x) const { return start <= x && x <= end; }
  // "%d - %d".
  std::string String() const;
  bool Meets(const Range& o) const { return start <= o.end && o.start <= end; }
  // When the ranges meet this one grows to cover both and the result is true.
  bool Merge(const Range& o);

  // o split against this range: o itself as common when it lies within, else this range.
  struct Difference Diff(const Range& o) const;

  bool operator==(const Range&) const = default;
};

struct Difference {
  Range common;             // {0, 0} when the ranges do not meet
  std::vector<Range> rest;  // the parts of o outside the range, ascending
};

// The stored ranges of one item: sorted by start, no two members meeting.
struct Ranges {
  std::vector<Range> members;

  // Adds r; afterwards the members are the union of everything appended, as maximal ranges.
  void Append(Range r);
  uint64_t TotalSize() const;
  // The member holding q.start (end compared as closed), else the last member before it,
  // else the first member; {0, 0} for an empty list.
  Range FirstExists(Range q) const;
  // q cut to the first member that meets it; {0, 0} when none does.
  Range GetExists(Range q) const;
  // The first byte not stored in an item of `size` bytes; `size` when every byte is stored.
  int64_t FirstMissing(int64_t size) const;
  // Every member as "%d - %d\n".
  std::string String() const;

  bool operator==(const Ranges&) const = default;

 private:
  void Combine();
};

}  // namespace pellar::cache
