#include "lib/encoding/encoding.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "lib/enca/analyser.h"
#include "lib/iconv/converter.h"
#include "lib/locale/locale.h"
#include "lib/utils/ui_languages.h"

namespace pellar::encoding {
namespace {

struct Languages {
  std::mutex mu;
  std::optional<std::vector<std::string>> codes;
};

Languages& State() {
  static Languages* state = new Languages;
  return *state;
}

std::vector<std::string> UILanguages() {
  Languages& state = State();
  std::lock_guard lock(state.mu);
  if (!state.codes) state.codes = utils::UILanguages();
  return *state.codes;
}

// The first encoding detected for an interface language, in list order.
std::optional<Encoding> Search(std::string_view bytes) {
  const auto codes = UILanguages();
  if (codes.empty()) std::puts("ui locales list is empty");
  for (const std::string& code : codes) {
    auto encoding = DetectEncoding(bytes, locale::Language(code).value_or(""));
    if (encoding) return *encoding;
  }
  return std::nullopt;
}

}  // namespace

void Init(std::vector<std::string> ui_languages) {
  Languages& state = State();
  std::lock_guard lock(state.mu);
  state.codes = std::move(ui_languages);
}

void Init() { Init(utils::UILanguages()); }

Result<Encoding> DetectEncoding(std::string_view bytes, std::string_view language) {
  auto analyser = enca::Analyser::New(language);
  if (!analyser) return Fail(analyser.error());
  auto name = analyser->FromBytes(bytes, ENCA_NAME_STYLE_MIME);
  if (!name) return Fail(name.error());
  if (!iconv::Converter::Open(*name, "UTF-8", iconv::OnInvalid::kReplace))
    return Fail("could not detect encoding");
  return Encoding{std::move(*name)};
}

Result<std::string> ConvertToUTF8(std::string_view bytes) {
  std::string copy(bytes);
  auto encoding = Search(copy);
  if (!encoding) return copy;
  auto decoder = iconv::Converter::Open(encoding->name, "UTF-8", iconv::OnInvalid::kReplace);
  if (!decoder) return Fail(decoder.error());
  return decoder->Convert(copy);
}

}  // namespace pellar::encoding
