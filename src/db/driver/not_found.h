#pragma once
// The one "record not found" error of the storage driver.

#include "lib/errors/error.h"

namespace pellar::driver {

// The not-found error itself: text "record not found", code kNotFound.
const Error& ErrNotFound();
// True only for the not-found error itself; an error that wraps it is not recognised.
bool IsNotFound(const Error& error);

}  // namespace pellar::driver
