/*
 * Keeps one static not-found error and recognises errors by its code alone.
 */
#include "db/driver/not_found.h"

namespace pellar::driver {

const Error& ErrNotFound() {
  static const Error error("record not found", ErrorCode::kNotFound);
  return error;
}

bool IsNotFound(const Error& error) { return error.is(ErrorCode::kNotFound); }

}  // namespace pellar::driver
