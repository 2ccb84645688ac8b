#pragma once
// The search of the lists' names. A filter matches a row when one of the names its list
// searches holds the filter's normalised words in their order, anything between them (LIKE
// "%word%word%", with "%", "_" and "\" taken literally). The live rows' names are also kept
// in full-text indexes of trigrams (search_index.h), and a filter with a word of three
// characters or more is looked up there first:
//
// - One word: the index alone decides. Its rows hold the names lower-cased as LIKE folds them
//   (ASCII letters only) and it compares case-sensitively, so a row matches exactly when one of
//   its names holds the word, which is LIKE's answer.
// - Several words: the index finds the rows whose names hold every word of three characters or
//   more, and LIKE tests the order and the shorter words on those rows only.
//
// A filter of one- and two-character words is tested with LIKE on every row, as no trigram
// can find it.

#include <string>
#include <string_view>
#include <vector>

#include "db/driver/query.h"

namespace pellar::library {

// The names a list searches: its table, the columns LIKE tests and the index of their copies.
struct SearchedNames {
  std::string_view table;
  std::string_view index;
  std::vector<std::string> columns;
};

extern const SearchedNames kArtistNames;        // artists.normalizedName
extern const SearchedNames kAlbumNames;         // albums.normalizedName
extern const SearchedNames kTrackNames;         // the track's, its album's and artist's
extern const SearchedNames kPlaylistItemNames;  // the item's name, album, album artist, artist

// How a query finds the rows of a filter.
struct NameSearch {
  // The join to the index that keeps the rows it matches; empty when no word is long enough.
  std::vector<driver::Join> joins;
  // The LIKE test; empty when the index alone decides (or there is no filter).
  std::vector<driver::QueryWhere> where;
  // The index's query text; empty when the index is not used.
  std::string match;

  // Whether the index alone decides: the rows it matches are the answer.
  bool exact() const { return !match.empty() && where.empty(); }
};

// The search of `filter` (normalised here) in those names; nothing when it is empty.
NameSearch SearchOf(std::string_view filter, const SearchedNames& names);

// Adds the search to the query: the index's join first, then the LIKE test.
void AddSearch(driver::Query& query, const NameSearch& search);

// The index's query of the words: each quoted, lower-cased as LIKE folds, joined by AND.
// Empty when no word has three characters or more.
std::string MatchOf(std::string_view normalized);

}  // namespace pellar::library
