#pragma once
// The failures of the cache package that callers test for.

#include <string>

#include "lib/errors/error.h"

namespace pellar::cache {

// A missing item or record.
inline Error NotFound() { return Error("not found", ErrorCode::kNotFound); }
// A read at an offset whose bytes are not stored yet: the caller fetches them.
inline Error NoData() { return Error("no data"); }
// An item that an owner holds.
inline Error ItemLocked() { return Error("item is locked"); }
// Any use of a cache after Close.
inline Error CacheClosed() { return Error("cache is closed", ErrorCode::kClosed); }

inline bool IsNoData(const Error& e) { return e.message() == "no data"; }
inline bool IsLockedError(const Error& e) { return e.message() == "item is locked"; }

}  // namespace pellar::cache
