#pragma once
// One libenca analyser for one language: guesses the character set of 8-bit text.

#include <enca.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::enca {

// The language codes libenca offers ("be", "bg", ... "zh" and the placeholder "__"), read once.
const std::vector<std::string>& Languages();

class Analyser {
 public:
  // A configured analyser for one code of Languages(); the check is case-sensitive.
  static Result<Analyser> New(std::string_view language);

  Analyser(Analyser&& other) noexcept;
  Analyser& operator=(Analyser&& other) noexcept;
  ~Analyser() { Free(); }

  // The character set of `bytes` named in `style` (this program passes ENCA_NAME_STYLE_MIME);
  // empty input gives the empty name, a charset without a name in that style too.
  Result<std::string> FromBytes(std::string_view bytes, EncaNameStyle style);
  // Releases the native analyser; done by the destructor as well.
  void Free();

  const std::string& language() const { return language_; }

 private:
  Analyser(std::string language, EncaAnalyser native)
      : language_(std::move(language)), native_(native) {}

  thread::Mutex mu_;
  std::string language_;
  EncaAnalyser native_ GUARDED_BY(mu_) = nullptr;  // keeps state between calls
};

}  // namespace pellar::enca
