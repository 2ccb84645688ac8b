/*
 * Wraps an iconv descriptor that converts text between character sets. Convert resets the shift
 * state and feeds everything in one call, while Feed also supports input arriving in pieces.
 */
#include "lib/iconv/converter.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace pellar::iconv {
namespace {

// This is the value iconv_open returns on failure, used here to mark a descriptor that is closed
// or moved away.
const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

Result<Converter> Converter::Open(std::string_view from, std::string_view to,
                                  OnInvalid on_invalid) {
  // Suffixes such as "//TRANSLIT" are options of the C library, not character-set names.
  auto named = [](std::string_view set) {
    return !set.empty() && set.find('/') == std::string_view::npos;
  };
  std::string unknown =
      "no conversion from '" + std::string(from) + "' to '" + std::string(to) + "'";
  if (!named(from) || !named(to)) return Fail(unknown);
  // iconv_open takes the target set first.
  iconv_t cd = iconv_open(std::string(to).c_str(), std::string(from).c_str());
  if (cd == kClosed) return Fail(unknown);
  return Converter(cd, on_invalid);
}

Converter::Converter(Converter&& other) noexcept
    : cd_(std::exchange(other.cd_, kClosed)), on_invalid_(other.on_invalid_) {}

Converter& Converter::operator=(Converter&& other) noexcept {
  if (this != &other) {
    if (cd_ != kClosed) iconv_close(cd_);
    cd_ = std::exchange(other.cd_, kClosed);
    on_invalid_ = other.on_invalid_;
  }
  return *this;
}

Converter::~Converter() {
  if (cd_ != kClosed) iconv_close(cd_);
}

// A call with only null arguments returns the descriptor to its initial shift state.
void Converter::Reset() { ::iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

Result<std::string> Converter::Convert(std::string_view bytes) {
  Reset();
  std::string out;
  if (auto fed = Feed(bytes, true, out); !fed) return Fail(fed.error());
  return out;
}

Result<size_t> Converter::Feed(std::string_view bytes, bool last, std::string& out) {
  char buffer[4096];
  auto* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  bool flushing = false;
  while (true) {
    char* to = buffer;
    size_t to_left = sizeof buffer;
    // Once all input is consumed on the last piece, a call with null input emits any closing shift
    // sequence.
    size_t rc = flushing ? ::iconv(cd_, nullptr, nullptr, &to, &to_left)
                         : ::iconv(cd_, &in, &in_left, &to, &to_left);
    int err = rc == static_cast<size_t>(-1) ? errno : 0;
    out.append(buffer, static_cast<size_t>(to - buffer));
    // E2BIG only means the buffer filled up, and the output so far is already appended.
    if (err == E2BIG) continue;
    // The returned count tells the caller how many bytes were used. The caller resends the unused
    // tail together with more input.
    if (err == EINVAL && !last) return bytes.size() - in_left;  // the rest comes with more input
    if ((err == EILSEQ || err == EINVAL) && on_invalid_ == OnInvalid::kReplace) {
      // A cut-off tail of several bytes can produce one replacement per skipped byte.
      out += kReplacement;  // an invalid or cut-off sequence: skip one byte
      ++in;
      --in_left;
      continue;
    }
    if (err != 0) return Fail(std::string("could not convert text: ") + std::strerror(err));
    // A non-final piece returns straight away, and the last piece makes one more pass that
    // flushes.
    if (!last || flushing) return bytes.size() - in_left;
    flushing = true;
  }
}

}  // namespace pellar::iconv
