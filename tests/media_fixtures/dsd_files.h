#pragma once
// Small valid DSF, DSDIFF and Monkey's Audio files, for formats that no
// installed tool writes. The audio bytes are silence of the stated length.

#include <cstdint>
#include <string>

namespace pellar::testing {

inline constexpr unsigned kDsdSampleRate = 2'822'400;  // DSD64

// A stereo DSF file whose header claims `seconds` of audio (one block of
// sound data is stored), with `id3v2` (a rendered tag, may be empty) at the end.
std::string MakeDsf(double seconds, const std::string& id3v2);

// A stereo, uncompressed DSDIFF file holding `seconds` of sound data, with
// `id3v2` in an "ID3 " chunk when it is not empty.
std::string MakeDsdiff(double seconds, const std::string& id3v2);

// A Monkey's Audio (version 3.99) header for `seconds` of 44.1 kHz stereo,
// followed by some frame bytes; TagLib adds the APE tag.
std::string MakeApe(double seconds);

}  // namespace pellar::testing
