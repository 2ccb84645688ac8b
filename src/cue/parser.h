#pragma once
// Reads the text of a CUE sheet (already UTF-8) into a Sheet. The first
// faulty line ends the parse with an error that names its line number (the
// count of non-blank lines up to it); there is no partial result.

#include <string_view>
#include <vector>

#include "cue/sheet.h"
#include "lib/errors/error.h"

namespace pellar::cue {

// `durations` are the audio files' lengths in seconds, one per FILE in order;
// the list may be shorter than the files (the others get 0) or empty.
// A leading UTF-8 byte-order mark is dropped.
Result<Sheet> Parse(std::string_view text, const std::vector<double>& durations);

}  // namespace pellar::cue
