#pragma once
// The C library's character-set conversion (iconv) between two character sets known by their
// IANA names or aliases ("windows-1251", "KOI8-R", "UTF-8", "UTF-16LE").

#include <iconv.h>

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::iconv {

enum class OnInvalid {
  kReplace,  // a byte that is not valid in the source set becomes U+FFFD (target UTF-8 only)
  kFail,     // the conversion fails
};

class Converter {
 public:
  // An error when the C library has no converter between the two sets.
  static Result<Converter> Open(std::string_view from, std::string_view to, OnInvalid on_invalid);

  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  ~Converter();

  // The whole input converted; the converter is back in its initial state afterwards.
  Result<std::string> Convert(std::string_view bytes);

  // Piecewise conversion: appends what `bytes` converts to onto `out` and gives how many bytes
  // it took. A sequence cut off at the end of `bytes` is left for the next call, unless `last`
  // says no more input follows (then it is invalid, and the shift state is flushed).
  Result<size_t> Feed(std::string_view bytes, bool last, std::string& out);
  // Back to the initial shift state, for a new text.
  void Reset();

 private:
  Converter(iconv_t cd, OnInvalid on_invalid) : cd_(cd), on_invalid_(on_invalid) {}
  iconv_t cd_;
  OnInvalid on_invalid_;
};

}  // namespace pellar::iconv
