#pragma once
// Failures of FFmpeg's calls as pellar::Error values carrying FFmpeg's own message.

#include "lib/errors/error.h"

namespace pellar::ffmpeg {

// The error for a negative AVERROR code ("Invalid data found when processing input" ...).
Error ErrorOf(int code);

// Ok for a code of 0 or more, otherwise ErrorOf.
Status Check(int code);

// Keeps FFmpeg from telling standard error about every odd file: callers report failures.
void QuietenLog();

}  // namespace pellar::ffmpeg
