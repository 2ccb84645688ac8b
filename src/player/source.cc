/*
 * Recognizes cloud item texts with one case-insensitive pattern and splits them into file and
 * library identifiers. It then picks how each source plays: a complete offline copy, a download
 * address asked through the given function, or the text unchanged.
 */
#include "player/source.h"

#include <regex>

#include "lib/log/log.h"

namespace pellar::player {
namespace {

const std::regex& NimbPattern() {
  static const std::regex pattern(
      R"(^nimb://(file|track|playlistItem)/(\d+\.\d+|\d+\.\d+_[0-9a-f]{24})$)", std::regex::icase);
  return pattern;
}

}  // namespace

bool IsNimbSource(std::string_view text) {
  return std::regex_match(text.begin(), text.end(), NimbPattern());
}

SourceNimb::SourceNimb(std::string raw, interfaces::DownloadUrlFunc download_url)
    : Source(std::move(raw)), download_url_(std::move(download_url)) {
  std::smatch match;
  const std::string& text = Raw();
  if (!std::regex_match(text, match, NimbPattern())) return;
  const std::string kind = match[1].str();
  const std::string id = match[2].str();
  // Exact comparisons, so a kind matched only through icase leaves both identifiers empty.
  if (kind == "file") {
    file_item_id_ = id;
  } else if (kind == "track" || kind == "playlistItem") {
    // "12.34_0123456789abcdef01234567" gives "12.34"; with no '_', find returns npos and substr
    // keeps the whole identifier.
    file_item_id_ = id.substr(0, id.find('_'));
    library_item_id_ = id;
  }
}

Result<std::string> SourceNimb::Url() {
  // An empty url_ means it has not been asked for yet, so an empty address from the storage is
  // asked for again on the next call.
  if (url_.empty()) {
    if (!download_url_) return Fail("could not get download url: player service is not available");
    auto url = download_url_(file_item_id_);
    // A deadline gets an extra "storage did not answer" layer inside the usual message.
    if (!url && url.error().is(ErrorCode::kDeadlineExceeded))
      return Fail(url.error().wrap("storage did not answer").wrap("could not get download url"));
    if (!url) return Fail(url.error().wrap("could not get download url"));
    url_ = std::move(*url);
  }
  return url_;
}

Result<std::string> SourceNimb::Resolve() const {
  // Resolve is const, so Url runs on a copy and nothing is kept: each call asks the storage again.
  SourceNimb copy = *this;  // the address is not kept
  auto url = copy.Url();
  if (!url) return url;
  return url->empty() ? Raw() : *url;
}

std::string SourceNimb::String() const {
  auto resolved = Resolve();
  if (!resolved) {
    log::Error(resolved.error().message());
    return Raw();
  }
  return *resolved;
}

std::unique_ptr<Source> NewSource(const std::string& text, cache::ItemCache* offline,
                                  interfaces::DownloadUrlFunc download_url) {
  if (!IsNimbSource(text)) return std::make_unique<Source>(text);
  auto nimb = std::make_unique<SourceNimb>(text, std::move(download_url));
  if (offline) {
    // Its own complete copy first, then any complete copy of the same cloud file.
    const std::string& key =
        nimb->LibraryItemId().empty() ? nimb->FileItemId() : nimb->LibraryItemId();
    // Only a copy at 100 percent counts; a partial one falls through to the prefix search and then
    // to the cloud.
    if (cache::ItemPtr item = offline->GetItem(key); item && item->PercentageOfCaching() == 100)
      return std::make_unique<SourceLocal>(text, item->Path().string());
    // The trailing "_" keeps "12.34" from matching copies of "12.345".
    if (auto item = offline->FirstFullyCachedItemByPrefix(nimb->FileItemId() + "_"))
      return std::make_unique<SourceLocal>(text, (*item)->Path().string());
  }
  return nimb;
}

}  // namespace pellar::player
