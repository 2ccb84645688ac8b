/*
 * Wraps one libenca analyser for one language code. Languages() reads libenca's language list
 * once, and New() checks the requested code against it before allocating and configuring the
 * native analyser. FromBytes() and Free() both take mu_, so they are serialised on one instance.
 * Moving hands the native handle over and leaves the source null, so its destructor's Free() does
 * nothing.
 */
#include "lib/enca/analyser.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace pellar::enca {
namespace {

std::string Join(const std::vector<std::string>& codes, std::string_view separator) {
  std::string out;
  for (const std::string& code : codes) {
    if (!out.empty()) out += separator;
    out += code;
  }
  return out;
}

}  // namespace

const std::vector<std::string>& Languages() {
  // The lambda runs once, on the first call. The vector it builds is never deleted, so the
  // returned reference stays valid until exit.
  static const std::vector<std::string>* languages = [] {
    size_t n = 0;
    const char** native = enca_get_languages(&n);
    // A null array counts as zero languages and gives an empty list.
    auto* codes = new std::vector<std::string>(native, native + (native ? n : 0));
    std::free(native);  // the array is ours, the strings stay libenca's
    return codes;
  }();
  return *languages;
}

Result<Analyser> Analyser::New(std::string_view language) {
  const auto& known = Languages();
  std::string code(language);
  if (std::find(known.begin(), known.end(), code) == known.end())
    return Fail("invalid language '" + code + "', available languages are: '" +
                Join(known, "', '") + "'");
  EncaAnalyser native = enca_analyser_alloc(code.c_str());
  if (!native) return Fail("could not allocate an analyser for '" + code + "'");
  // These settings are made once here, and every later FromBytes call on this analyser uses them.
  enca_set_threshold(native, 1.38);
  enca_set_multibyte(native, 1);
  enca_set_ambiguity(native, 1);
  enca_set_garbage_test(native, 1);
  return Analyser(std::move(code), native);
}

Analyser::Analyser(Analyser&& other) noexcept
    : language_(std::move(other.language_)), native_(std::exchange(other.native_, nullptr)) {}

Analyser& Analyser::operator=(Analyser&& other) noexcept {
  if (this != &other) {
    // Free() takes mu_ itself, so it runs before this lock is held.
    Free();
    thread::MutexLock lock(mu_);
    thread::MutexLock taken(other.mu_);
    language_ = std::move(other.language_);
    native_ = std::exchange(other.native_, nullptr);
  }
  return *this;
}

Result<std::string> Analyser::FromBytes(std::string_view bytes, EncaNameStyle style) {
  thread::MutexLock lock(mu_);
  // Empty input returns the empty name without calling libenca.
  if (bytes.empty()) return std::string();
  EncaEncoding encoding = enca_analyse_const(
      native_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (encoding.charset == ENCA_CS_UNKNOWN) {
    // An unknown charset is reported through the analyser's own error number and text.
    int code = enca_errno(native_);
    return Fail("error " + std::to_string(code) + ": " + enca_strerror(native_, code));
  }
  const char* name = enca_charset_name(encoding.charset, style);
  return std::string(name ? name : "");
}

void Analyser::Free() {
  thread::MutexLock lock(mu_);
  // Nulling native_ makes a second Free(), such as the destructor's after an explicit call, do
  // nothing.
  if (native_) enca_analyser_free(std::exchange(native_, nullptr));
}

}  // namespace pellar::enca
