/*
 * Helpers shared by the meta readers: file names as UTF-8 record text, a stem, and a name set
 * together with its normalized form.
 */
#include "meta/info.h"

#include "lib/encoding/encoding.h"
#include "lib/utils/normalize.h"

namespace pellar::meta {

std::string NameText(std::string_view bytes) { return encoding::ConvertToUTF8(bytes); }

std::string Stem(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view element = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/a/b.c.flac" gives "b.c"; with no dot, rfind returns npos and substr keeps the whole element.
  return std::string(element.substr(0, element.rfind('.')));
}

template <class Record>
void SetName(Record& record, std::string_view name) {
  record.set_name(std::string(name));
  record.set_normalizedname(utils::Normalize(name));
}

// Instantiated for these three record types only.
template void SetName(api::Artist&, std::string_view);
template void SetName(api::Album&, std::string_view);
template void SetName(api::Track&, std::string_view);

}  // namespace pellar::meta
