#include "lib/encoding/encoding.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "lib/enca/analyser.h"
#include "lib/encoding/code_pages.h"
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

// `bytes` as `page` reads them; Windows-1252 keeps every byte (its undefined ones as C1
// controls), the other pages give U+FFFD for what they leave undefined. None when the platform
// has no decoder for the page.
std::optional<std::string> ReadIn(std::string_view page, std::string_view bytes) {
  if (page == kWestern) return FromWindows1252(bytes);
  auto decoder = DecoderOf({std::string(page)});
  if (!decoder) return std::nullopt;
  auto decoded = decoder->Convert(bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The pages undetected text is tried in: each interface language's, in list order, then
// Windows-1252.
std::vector<CodePage> Candidates(const std::vector<std::string>& codes) {
  std::vector<CodePage> pages;
  const auto add = [&](const CodePage& page) {
    if (std::ranges::none_of(pages, [&](const CodePage& p) { return p.name == page.name; }))
      pages.push_back(page);
  };
  for (const std::string& code : codes) add(CodePageOf(code));
  add({kWestern});
  return pages;
}

std::optional<Encoding> Detected(const std::vector<std::string>& codes, std::string_view sample) {
  for (const std::string& code : codes) {
    if (auto detected = DetectEncoding(sample, locale::Language(code).value_or(""))) {
      return std::move(*detected);
    }
  }
  return std::nullopt;
}

// `bytes` as `page` reads them, when its reading of `sample` is plausible.
std::optional<std::string> PlausibleReading(const CodePage& page, std::string_view bytes,
                                            std::string_view sample) {
  auto reading = ReadIn(page.name, sample);
  if (!reading || !IsPlausible(*reading, page)) return std::nullopt;
  return sample == bytes ? std::move(reading) : ReadIn(page.name, bytes);
}

// The rule of the header: UTF-8 kept, else the first encoding detected over `sample` for an
// interface language, else the first candidate page that reads `sample` plausibly, else the
// first candidate. A detector guessing from a few bytes can be wrong ("L’Hy" as GB2312): its
// guess too must read plausibly.
std::string Decode(const std::vector<std::string>& codes, std::string_view bytes,
                   std::string_view sample) {
  if (utf8proc::IsValid(bytes)) return std::string(bytes);
  if (auto encoding = Detected(codes, sample)) {
    if (auto reading = PlausibleReading({encoding->name}, bytes, sample))
      return std::move(*reading);
  }
  const std::vector<CodePage> candidates = Candidates(codes);
  for (const CodePage& page : candidates) {
    if (auto reading = PlausibleReading(page, bytes, sample)) return std::move(*reading);
  }
  return ReadIn(candidates.front().name, bytes).value_or(FromWindows1252(bytes));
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

std::string ConvertToUTF8(std::string_view bytes, std::optional<std::string_view> sample) {
  // The note comes at every call, whatever the bytes.
  return Decode(NotedUILanguages(), bytes, sample.value_or(bytes));
}

std::vector<std::string> PlausibleDecodings(std::string_view bytes) {
  const auto codes = NotedUILanguages();
  std::vector<std::string> readings = {Decode(codes, bytes, bytes)};
  if (utf8proc::IsValid(bytes)) return readings;
  for (const CodePage& page : Candidates(codes)) {
    auto reading = PlausibleReading(page, bytes, bytes);
    if (reading && std::ranges::find(readings, *reading) == readings.end())
      readings.push_back(std::move(*reading));
  }
  return readings;
}
}  // namespace pellar::encoding
