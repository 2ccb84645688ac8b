// The version text, given by the build as PELLAR_VERSION_TEXT.
#include "app/version.h"

namespace pellar {
const char* const kVersion = PELLAR_VERSION_TEXT;
}  // namespace pellar
