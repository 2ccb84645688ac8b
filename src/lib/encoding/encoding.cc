#include "lib/encoding/encoding.h"

#include <cstdio>
#include <iterator>
#include <optional>
#include <sstream>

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

Result<iconv::Converter> DecoderOf(const Encoding& encoding) {
  return iconv::Converter::Open(encoding.name, "UTF-8", iconv::OnInvalid::kReplace);
}

// The interface languages, with the note on standard output when there are none.
std::vector<std::string> NotedUILanguages() {
  auto codes = UILanguages();
  if (codes.empty()) std::puts("ui locales list is empty");
  return codes;
}

// The rule of the header: UTF-8 kept, else the first encoding detected over `sample` for an
// interface language, else the code page of the first one.
std::string Decode(const std::vector<std::string>& codes, std::string_view bytes,
                   std::string_view sample) {
  if (utf8proc::IsValid(bytes)) return std::string(bytes);
  std::optional<Encoding> encoding;
  for (const std::string& code : codes) {
    auto detected = DetectEncoding(sample, locale::Language(code).value_or(""));
    if (detected) {
      encoding = std::move(*detected);
      break;
    }
  }
  if (!encoding) encoding = LegacyCodePage(codes.empty() ? "" : codes.front());
  if (encoding->name != LegacyCodePage("").name) {
    if (auto decoder = DecoderOf(*encoding)) {
      if (auto decoded = decoder->Convert(bytes)) return std::move(*decoded);
    }
  }
  return FromWindows1252(bytes);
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

std::string DecodeLegacyText(std::string_view bytes) { return DecodeLegacyText(bytes, bytes); }

std::string DecodeLegacyText(std::string_view bytes, std::string_view sample) {
  if (utf8proc::IsValid(bytes)) return std::string(bytes);
  return Decode(NotedUILanguages(), bytes, sample);
}

// The note comes at every call, whatever the bytes.
Result<std::string> ConvertToUTF8(std::string_view bytes) {
  return Decode(NotedUILanguages(), bytes, bytes);
}

Result<std::unique_ptr<std::istream>> NewDecoder(std::istream& source, std::string_view sample) {
  source.clear();
  if (!source.seekg(0)) return Fail("could not seek to the start of the text");
  const auto codes = NotedUILanguages();
  std::string bytes(std::istreambuf_iterator<char>(source), {});
  if (source.bad()) return Fail("could not read the text to decode");
  return std::make_unique<std::istringstream>(Decode(codes, bytes, sample));
}

}  // namespace pellar::encoding
