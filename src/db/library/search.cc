#include "db/library/search.h"

#include "db/library/listing.h"
#include "lib/utils/normalize.h"

namespace pellar::library {

const SearchedNames kArtistNames{"artists", "artists_search", {"normalizedName"}};
const SearchedNames kAlbumNames{"albums", "albums_search", {"normalizedName"}};
const SearchedNames kTrackNames{
    "tracks",
    "tracks_search",
    {"artists.normalizedName", "albums.normalizedName", "tracks.normalizedName"}};
const SearchedNames kPlaylistItemNames{
    "playlist_items",
    "playlist_items_search",
    {"playlist_items.normalizedName", "playlist_items.albumName", "playlist_items.albumArtistName",
     "playlist_items.artistName"}};

namespace {

// The smallest word a trigram index can find.
constexpr size_t kShortestIndexedWord = 3;

size_t CodePoints(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The words as the LIKE pattern separates them: at every blank.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t start = 0; start <= text.size();) {
    size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) blank = text.size();
    if (blank > start) words.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

}  // namespace

std::string MatchOf(std::string_view normalized) {
  std::string match;
  for (std::string_view word : Words(normalized)) {
    if (CodePoints(word) < kShortestIndexedWord) continue;
    if (!match.empty()) match += " AND ";
    match += '"';
    for (char c : word) {
      if (c == '"') match += '"';  // a quote inside a quoted string is doubled
      match += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    match += '"';
  }
  return match;
}

NameSearch SearchOf(std::string_view filter, const SearchedNames& names) {
  NameSearch search;
  const std::string normalized = utils::Normalize(filter);
  if (normalized.empty()) return search;
  search.match = MatchOf(normalized);
  if (!search.match.empty()) {
    const std::string index(names.index), table(names.table);
    // "+" leaves the index no rowid to look up, so that the planner reads the index first
    // and the table by rowid; without statistics it would otherwise run the index's query
    // again for every row of the table.
    search.joins.push_back({"JOIN " + index + " ON +" + index + ".rowid = " + table +
                                ".rowid AND " + index + " MATCH ?",
                            {search.match}});
  }
  if (search.match.empty() || Words(normalized).size() > 1) {
    search.where = FilterWhere(filter, names.columns);
  }
  return search;
}

void AddSearch(driver::Query& query, const NameSearch& search) {
  query.joins.insert(query.joins.begin(), search.joins.begin(), search.joins.end());
  query.AppendWhere(search.where);
}

}  // namespace pellar::library
