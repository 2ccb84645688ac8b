#pragma once
// The FILE names of a sheet as its bytes hold them, for a name that names no file once the sheet
// is decoded: decoded again another way, or looked up as it was written (a Latin-1 sheet beside
// a file named in Latin-1).

#include <string>
#include <string_view>
#include <vector>

namespace pellar::cue {

// The name of each FILE line of the sheet's bytes, in order, as Parse splits the line but
// undecoded, its backslashes kept. Empty when a line cannot be split.
std::vector<std::string> FileNameBytes(std::string_view sheet);

}  // namespace pellar::cue
