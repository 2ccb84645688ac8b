#pragma once
// What of a response body an error text may carry: a body can be an archive of many
// megabytes, or bytes a log line must not hold.

#include <cstddef>
#include <string>
#include <string_view>

namespace pellar::curl {

inline constexpr std::size_t kBodyExcerptBytes = 200;

// The body's first 200 bytes (cut back to a whole character), with control characters,
// backslashes and bytes that are not UTF-8 written as \xNN; when there is more, "..." and
// the body's length follow ("...(31457280 bytes)").
std::string BodyExcerpt(std::string_view body);
// The same of a body of `size` bytes that starts with `start` (its first 204 bytes or more,
// or all of it), as of a file too large to read.
std::string BodyExcerpt(std::string_view start, std::size_t size);

}  // namespace pellar::curl
