/*
 * Reduces a name to its comparable form: trimmed and lowered, decomposed so accents become
 * separate marks that can be dropped, then recomposed.
 */
#include "lib/utils/normalize.h"

#include "lib/utf8proc/utf8proc.h"

namespace pellar::utils {

std::string Normalize(std::string_view text) {
  using utf8proc::Form;
  std::string lowered = utf8proc::Lowered(utf8proc::TrimSpace(text));
  std::string decomposed = utf8proc::Normalized(lowered, Form::kNFKD);
  return utf8proc::Normalized(utf8proc::WithoutNonspacingMarks(decomposed), Form::kNFKC);
}

}  // namespace pellar::utils
