#pragma once
// The one "record not found" error of the storage driver.

#include "lib/errors/error.h"

namespace pellar::driver {

// The not-found error itself: text "record not found", code kNotFound.
const Error& ErrNotFound();
// True for an error of the code kNotFound: the not-found error itself, a copy of it, or an
// error that wraps it with its context. Its text is not looked at.
bool IsNotFound(const Error& error);

}  // namespace pellar::driver
