#pragma once
// The one wait that grows after each failed try: every retry loop waits this long.

#include <algorithm>
#include <chrono>

namespace pellar::utils {

// The wait after failed try `attempt` (from 0): `first` doubled per attempt, never more than
// `longest` (so `longest` itself when it is below `first`). Large attempts stay at `longest`.
inline std::chrono::milliseconds DoublingBackoff(std::chrono::milliseconds first,
                                                 std::chrono::milliseconds longest, int attempt) {
  if (first >= longest) return longest;
  if (first.count() <= 0) return first;
  std::chrono::milliseconds wait = first;
  for (int i = 0; i < attempt && wait < longest; ++i)
    wait = wait > longest / 2 ? longest : wait * 2;
  return std::min(wait, longest);
}

}  // namespace pellar::utils
