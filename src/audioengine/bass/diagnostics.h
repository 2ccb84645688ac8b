#pragma once
// The audio binding's and the device manager's own diagnostics: plain time-stamped lines on
// standard error, outside the program's log.

#include <string_view>

namespace pellar::bass {

// Writes "2006/01/02 15:04:05 text" and a line end, unless `text` ends with one already.
void Diagnostic(std::string_view text);

}  // namespace pellar::bass
