// Feeds arbitrary bytes to the CUE sheet parser: it must give a sheet or an
// error, never read out of bounds; a sheet's positions stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cue/parser.h"
#include "fuzz/fuzz_target.h"

PELLAR_FUZZ_TARGET(Cue)(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto sheet = pellar::cue::Parse(input, {300.0});
  if (sheet) {
    for (const auto& file : sheet->files) {
      for (const auto& track : file.tracks) {
        if (track.Duration() < 0) std::abort();
      }
    }
  }
  return 0;
}
