#include "db/library/search_index.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "db/library/search.pb.h"

namespace pellar::library {

namespace {

struct Trigger {
  std::string name;
  std::string sql;
};

struct Index {
  const driver::Record* record = nullptr;
  std::string name;
  std::string columns;  // the index's columns, in order
  // SELECT of rowid and columns of the live rows, "... WHERE ...", to which the triggers add
  // the rows they copy. "+" keeps the planner off the index of the deleted flag: before the
  // tables have statistics it would take it for a selective one, and a trigger that copies
  // the tracks of one album would read every track.
  std::string rows;
  std::vector<std::string> tables;  // the tables whose rows it copies
  std::vector<Trigger> triggers;
  // The table whose live rows "live_counts" keeps beside the index; empty when none.
  std::string counted;

  std::string Create() const {
    return "CREATE VIRTUAL TABLE " + name + " USING fts5(" + columns +
           ", tokenize = 'trigram case_sensitive 1')";
  }
  // Copies the live rows that meet the condition.
  std::string Insert(const std::string& condition) const {
    return "INSERT OR REPLACE INTO " + name + " (rowid, " + columns + ") " + rows + " AND " +
           condition + ";";
  }
  // Counts the live rows of the counted table anew.
  std::string Recount() const {
    return "INSERT OR REPLACE INTO live_counts (id, live) SELECT '" + counted +
           "', count(*) FROM " + counted + " WHERE isDeleted = 0";
  }
  // Adds `change` (an expression of old and new) to the count.
  std::string Count(const std::string& change) const {
    if (counted.empty()) return "";
    return " UPDATE live_counts SET live = live + " + change + " WHERE id = '" + counted + "';";
  }
};

// "old.a IS NOT new.a OR old.b IS NOT new.b".
std::string Changed(const std::vector<std::string>& columns) {
  std::string changed;
  for (const std::string& column : columns) {
    if (!changed.empty()) changed += " OR ";
    changed += "old." + column + " IS NOT new." + column;
  }
  return changed;
}

std::string Joined(const std::vector<std::string>& columns) {
  std::string joined;
  for (const std::string& column : columns) joined += (joined.empty() ? "" : ", ") + column;
  return joined;
}

// A trigger named after the index, the table and the event ("INSERT", "DELETE", "UPDATE").
// An update trigger fires only when one of the `watched` columns changed.
Trigger MakeTrigger(const Index& index, const std::string& table, const std::string& event,
                    const std::vector<std::string>& watched, const std::string& body) {
  std::string name = index.name + "_" + table + "_" + event;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string sql = "CREATE TRIGGER " + name + " AFTER " + event;
  if (!watched.empty()) sql += " OF " + Joined(watched);
  sql += " ON " + table;
  if (!watched.empty()) sql += " WHEN " + Changed(watched);
  return {name, sql + " BEGIN " + body + " END"};
}

// The triggers that copy a table's own rows into its index: inserted, deleted, or updated in
// one of the `copied` columns (the row leaves the index when it is deleted softly).
// When the index counts the table's live rows, the same triggers keep the count.
void AddRowTriggers(Index& index, const std::string& table,
                    const std::vector<std::string>& copied) {
  const std::string own = table + ".rowid = new.rowid";
  const std::string forget = "DELETE FROM " + index.name + " WHERE rowid = old.rowid;";
  const std::string was_live = "(old.isDeleted IS 0)", is_live = "(new.isDeleted IS 0)";
  index.triggers.push_back(
      MakeTrigger(index, table, "INSERT", {}, index.Insert(own) + index.Count(is_live)));
  index.triggers.push_back(
      MakeTrigger(index, table, "DELETE", {}, forget + index.Count("-" + was_live)));
  index.triggers.push_back(
      MakeTrigger(index, table, "UPDATE", copied,
                  forget + " " + index.Insert(own) + index.Count(is_live + " - " + was_live)));
}

// The triggers that copy again the tracks whose search reads a row of `table` when that row is
// inserted, deleted or changed in one of the `read` columns. `tracks` is the condition on the
// tracks of the identifiers "{ids}" (new.id, old.id or both).
void AddTrackRefreshTriggers(Index& index, const std::string& table,
                             const std::vector<std::string>& read, const std::string& tracks) {
  auto refresh = [&](const std::string& ids) {
    std::string condition = tracks;
    condition.replace(condition.find("{ids}"), 5, ids);
    return "DELETE FROM " + index.name + " WHERE rowid IN (SELECT tracks.rowid FROM tracks WHERE " +
           condition + "); " + index.Insert(condition);
  };
  index.triggers.push_back(MakeTrigger(index, table, "INSERT", {}, refresh("new.id")));
  index.triggers.push_back(MakeTrigger(index, table, "DELETE", {}, refresh("old.id")));
  index.triggers.push_back(MakeTrigger(index, table, "UPDATE", read, refresh("old.id, new.id")));
}

Index NamesIndex(const driver::Record& record, const std::string& table) {
  Index index;
  index.record = &record;
  index.name = table + "_search";
  index.columns = "name";
  index.rows = "SELECT rowid, lower(normalizedName) FROM " + table + " WHERE +isDeleted = 0";
  index.tables = {table};
  AddRowTriggers(index, table, {"isDeleted", "normalizedName"});
  return index;
}

// A track's row holds the names its list joins: its artist's (through its album), its album's
// and its own, whether the album and the artist are deleted or not.
Index TracksIndex() {
  Index index{&TrackSearch::default_instance(),
              "tracks_search",
              "artist, album, title",
              "SELECT tracks.rowid, lower(artists.normalizedName), lower(albums.normalizedName), "
              "lower(tracks.normalizedName) FROM tracks "
              "LEFT JOIN albums ON tracks.albumId = albums.id "
              "LEFT JOIN artists ON albums.artistId = artists.id WHERE +tracks.isDeleted = 0",
              {"tracks", "albums", "artists"},
              {},
              "tracks"};
  AddRowTriggers(index, "tracks", {"isDeleted", "albumId", "normalizedName"});
  AddTrackRefreshTriggers(index, "albums", {"id", "artistId", "normalizedName"},
                          "tracks.albumId IN ({ids})");
  AddTrackRefreshTriggers(index, "artists", {"id", "normalizedName"},
                          "tracks.albumId IN (SELECT id FROM albums WHERE artistId IN ({ids}))");
  return index;
}

Index PlaylistItemsIndex() {
  Index index{&PlaylistItemSearch::default_instance(),
              "playlist_items_search",
              "name, album, albumArtist, artist",
              "SELECT rowid, lower(normalizedName), lower(albumName), lower(albumArtistName), "
              "lower(artistName) FROM playlist_items WHERE +isDeleted = 0",
              {"playlist_items"},
              {}};
  AddRowTriggers(index, "playlist_items",
                 {"isDeleted", "normalizedName", "albumName", "albumArtistName", "artistName"});
  return index;
}

const std::vector<Index>& Indexes() {
  static const std::vector<Index> indexes = {
      NamesIndex(ArtistSearch::default_instance(), "artists"),
      NamesIndex(AlbumSearch::default_instance(), "albums"), TracksIndex(), PlaylistItemsIndex()};
  return indexes;
}

Status Exec(driver::Driver& driver, const std::string& sql) {
  std::vector<SchemaObject> none;
  return driver.Raw(sql, none);
}

Status DropTriggers(driver::Driver& driver) {
  for (const Index& index : Indexes()) {
    for (const Trigger& trigger : index.triggers) {
      if (Status dropped = Exec(driver, "DROP TRIGGER IF EXISTS " + trigger.name); !dropped) {
        return dropped;
      }
    }
  }
  return {};
}

Result<std::vector<SchemaObject>> Catalogue(driver::Driver& driver) {
  std::vector<SchemaObject> objects;
  if (Status read = driver.Find(objects, nullptr); !read) return std::unexpected(read.error());
  return objects;
}

const std::string* SqlOf(const std::vector<std::pair<std::string, std::string>>& definitions,
                         std::string_view name) {
  for (const auto& [object, sql] : definitions) {
    if (object == name) return &sql;
  }
  return nullptr;
}

}  // namespace

Result<std::optional<int64_t>> LiveRows(driver::Driver& driver, const std::string& table) {
  std::vector<LiveCount> counts;
  driver::Query query;
  query.where = {driver::Where("id", driver::FieldOpEq, table)};
  if (Status read = driver.Find(counts, &query); !read) return std::unexpected(read.error());
  if (counts.empty()) return std::nullopt;
  return counts.front().live();
}

Result<SearchIndexes> SearchIndexes::BeforeMigration(driver::Driver& driver) {
  auto objects = Catalogue(driver);
  if (!objects) return std::unexpected(objects.error());
  SearchIndexes before;
  for (const SchemaObject& object : *objects)
    before.definitions_.emplace_back(object.name(), object.sql());
  if (Status dropped = driver.Transaction(DropTriggers); !dropped) {
    return std::unexpected(dropped.error());
  }
  return before;
}

Status SearchIndexes::AfterMigration(driver::Driver& driver) const {
  auto objects = Catalogue(driver);
  if (!objects) return std::unexpected(objects.error());
  std::vector<std::pair<std::string, std::string>> after;
  for (const SchemaObject& object : *objects) after.emplace_back(object.name(), object.sql());

  return driver.Transaction([&](driver::Driver& tx) -> Status {
    if (Status created = tx.CreateTable(LiveCount::default_instance()); !created) return created;
    for (const Index& index : Indexes()) {
      const std::string* table = SqlOf(after, index.name);
      bool current = table != nullptr && *table == index.Create();
      for (const std::string& source : index.tables) {
        const std::string* was = SqlOf(definitions_, source);
        const std::string* is = SqlOf(after, source);
        current = current && was != nullptr && is != nullptr && *was == *is;
      }
      // Triggers missing before this start mean writes that the index has not seen.
      for (const Trigger& trigger : index.triggers) {
        const std::string* was = SqlOf(definitions_, trigger.name);
        current = current && was != nullptr && *was == trigger.sql;
      }
      if (!current) {
        for (const std::string& sql :
             {"DROP TABLE IF EXISTS " + index.name, index.Create(),
              "INSERT INTO " + index.name + " (rowid, " + index.columns + ") " + index.rows}) {
          if (Status done = Exec(tx, sql); !done) return done;
        }
      }
      // The count is made with its index, and again where it went missing.
      if (!index.counted.empty()) {
        auto kept = LiveRows(tx, index.counted);
        if (!current || !kept || !kept->has_value()) {
          if (Status done = Exec(tx, index.Recount()); !done) return done;
        }
      }
      for (const Trigger& trigger : index.triggers) {
        if (Status done = Exec(tx, "DROP TRIGGER IF EXISTS " + trigger.name); !done) return done;
        if (Status done = Exec(tx, trigger.sql); !done) return done;
      }
    }
    return {};
  });
}

Status DropSearchIndexes(driver::Driver& driver) {
  if (Status dropped = driver.Transaction(DropTriggers); !dropped) return dropped;
  std::vector<const driver::Record*> tables;
  for (const Index& index : Indexes()) tables.push_back(index.record);
  tables.push_back(&LiveCount::default_instance());
  return driver.DropTables(tables);
}

}  // namespace pellar::library
