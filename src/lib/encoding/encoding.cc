#include "lib/encoding/encoding.h"

#include <cstdio>
#include <optional>

#include "lib/enca/analyser.h"
#include "lib/iconv/converter.h"
#include "lib/locale/locale.h"
#include "lib/thread/mutex.h"
#include "lib/utf8proc/utf8proc.h"
#include "lib/utils/process_instance.h"
#include "lib/utils/ui_languages.h"

namespace pellar::encoding {
namespace {

struct Languages {
  thread::Mutex mu;
  std::optional<std::vector<std::string>> codes GUARDED_BY(mu);
};

Languages& State() {
  constinit static utils::ProcessInstance<Languages> instance;
  return **instance.Make([] { return std::make_unique<Languages>(); });
}

std::vector<std::string> UILanguages() {
  Languages& state = State();
  thread::MutexLock lock(state.mu);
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

Result<iconv::Converter> DecoderOf(const Encoding& encoding) {
  return iconv::Converter::Open(encoding.name, "UTF-8", iconv::OnInvalid::kReplace);
}

}  // namespace

void Init(std::vector<std::string> ui_languages) {
  Languages& state = State();
  thread::MutexLock lock(state.mu);
  state.codes = std::move(ui_languages);
}

void Init() { Init(utils::UILanguages()); }

Result<Encoding> DetectEncoding(std::string_view bytes, std::string_view language) {
  auto analyser = enca::Analyser::New(language);
  if (!analyser) return Fail(analyser.error());
  auto name = analyser->FromBytes(bytes, ENCA_NAME_STYLE_MIME);
  if (!name) return Fail(name.error());
  Encoding encoding{std::move(*name)};
  if (!DecoderOf(encoding)) return Fail("could not detect encoding");
  return encoding;
}

Result<std::string> ConvertToUTF8(std::string_view bytes) {
  std::string copy(bytes);
  auto encoding = Search(copy);
  if (!encoding) return copy;
  auto decoder = DecoderOf(*encoding);
  if (!decoder) return Fail(decoder.error());
  return decoder->Convert(copy);
}

Result<std::unique_ptr<DecodingReader>> NewDecoder(std::istream& source, std::string_view sample) {
  auto encoding = Search(sample);
  source.clear();
  if (!source.seekg(0)) return Fail("could not seek to the start of the text");
  if (!encoding) return Fail("could not detect encoding");
  auto decoder = DecoderOf(*encoding);
  if (!decoder) return Fail(decoder.error());
  return std::make_unique<DecodingReader>(source, std::move(*decoder));
}

std::string DecodeLegacyText(std::string_view bytes) { return DecodeLegacyText(bytes, bytes); }

std::string DecodeLegacyText(std::string_view bytes, std::string_view sample) {
  if (utf8proc::IsValid(bytes)) return std::string(bytes);
  if (const auto encoding = Search(sample)) {
    if (auto decoder = DecoderOf(*encoding)) {
      if (auto decoded = decoder->Convert(bytes)) return std::move(*decoded);
    }
  }
  return FromWindows1252(bytes);
}

std::string FromUndetected(std::string_view bytes) {
  return utf8proc::IsValid(bytes) ? std::string(bytes) : FromWindows1252(bytes);
}

}  // namespace pellar::encoding
