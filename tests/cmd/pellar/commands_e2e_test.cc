// COMMANDS.md read as a client written from it reads it: each command of a table of cases is
// sent to a real start, one after the other, and its reply is of the kind its row says (a
// value or none), or the error the row tells of.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cmd/pellar/interface.h"
#include "media_fixtures/media_fixtures.h"
#include "testing/pellar_process.h"
#include "testing/temp_dir.h"

namespace pellar {
namespace {

using nlohmann::json;
using testing::PellarProcess;

// A command's row in the table: the text of its reply column and of its last column.
struct Row {
  std::string reply;    // "a value" or "none"
  std::string meaning;  // what it does
};

// The rows of the commands' table, by command.
std::map<std::string, Row> CommandRows() {
  // Reads the lines before the first "## " heading that start with "| `". Each cell is the text
  // between one " | " and the next. For "| `a.b` | p | a value | does x |" the cells are "`a.b`",
  // "p" and "a value". The meaning is everything after the last " | ", here "does x |". A command
  // that appears twice keeps its later row.
  std::map<std::string, Row> rows;
  std::istringstream lines(PellarProcess::ReadAll(PELLAR_COMMANDS_FILE));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("## ")) break;  // the pushes' table
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    for (size_t at = 1, next; (next = line.find(" | ", at)) != std::string::npos; at = next + 2)
      cells.push_back(line.substr(at + 1, next - at - 1));
    // Rows without a reply column are skipped, so cells[2] below always exists.
    if (cells.size() < 3) continue;
    const std::string name = cells[0].substr(1, cells[0].size() - 2);  // without the backticks
    rows[name] = {cells[2], line.substr(line.rfind(" | ", line.size() - 3) + 3)};
  }
  return rows;
}

// kValue expects "data" in the reply, kNone expects neither data nor error, and kError expects
// "error".
enum class Kind { kValue, kNone, kError };

// The cases run in order and share one running process, so later cases depend on earlier ones.
struct Case {
  std::string cmd;
  json params = nullptr;
  Kind kind = Kind::kValue;
  // An error's text, or a value's text as JSON; and then a text the row must give of it.
  std::string told = "";
  // An empty row_says is found in any meaning, so only cases that give one check the row's text.
  std::string row_says = "";
};

TEST(CommandsE2ETest, EveryReplyIsOfTheKindItsRowSays) {
  testing::TempDir home;
  const auto tone = home.path() / "tone.flac";
  // A local audio file for player.play; the cases after it rely on it being loaded.
  ASSERT_TRUE(pellar::testing::MakeTone(tone, "-c:a flac", 2.0));
  PellarProcess pellar(home.path());
  const pid_t pid = pellar.Start();
  auto shell = pellar.WaitShell(1);
  ASSERT_TRUE(shell) << pellar.Stderr();
  auto app = testing::Interface::Connect(*shell);
  ASSERT_TRUE(app);
  const std::map<std::string, Row> rows = CommandRows();
  // Checks that the parser really found the table rather than an empty or cut-short map.
  ASSERT_GT(rows.size(), 70u);
  // An id made of 24 '0' characters, which the cases expect to match nothing: library.album
  // answers it with an error.
  const std::string none_id(24, '0');

  // Order matters here: the first app.data follows app.setData and returns its object, and the
  // second follows app.deleteData and fails. Likewise, "invalid handle" shows up only after
  // player.stop.
  const Case cases[] = {
      {"app.info"},
      {"app.settings"},
      {"app.setData", {{"key", "k"}, {"data", {{"a", 1}}}}, Kind::kNone},
      {"app.data", {{"key", "k"}}, Kind::kValue, R"({"a":1})"},
      {"app.setData", {{"key", "k"}, {"data", 5}}, Kind::kError, "\"data\"", "an object"},
      {"app.deleteData", {{"key", "k"}}, Kind::kNone},
      {"app.data", {{"key", "k"}}, Kind::kError},
      {"app.netStatus", {{"status", false}}, Kind::kNone},
      {"account.isAuthorized", nullptr, Kind::kValue, "false"},
      {"account.getInfo"},
      {"cache.artworkServer", nullptr, Kind::kValue, R"("http:///artwork/")", "`http:///artwork/`"},
      {"cache.temporaryCacheSize"},
      {"cache.persistentCacheSize"},
      {"cache.clearTemporary", nullptr, Kind::kNone},
      {"library.stats"},
      {"library.artists"},
      {"library.albums"},
      {"library.tracks"},
      {"library.playlists"},
      {"library.createPlaylist", {{"name", "Mix"}}},
      {"library.playlistItemsCount", {{"playlistId", none_id}}},
      {"library.album", {{"id", none_id}}, Kind::kError},
      {"player.getVolume"},
      {"player.setVolume", {{"volume", 0.3}}, Kind::kValue, "0.3"},
      {"player.duration", nullptr, Kind::kValue, "0", "0 before anything"},
      {"player.getDownloadPercent", nullptr, Kind::kValue, "0", "0 before anything"},
      {"player.play", {{"source", tone.string()}}, Kind::kNone},
      {"player.getDownloadPercent", nullptr, Kind::kValue, "100", "a local file's is 100"},
      {"player.duration"},
      {"player.sampleRate", nullptr, Kind::kValue, "44100"},
      {"player.bitrate"},
      {"player.deviceList"},
      {"player.pause", nullptr, Kind::kNone},
      {"player.playPause", nullptr, Kind::kNone},
      {"player.mute", nullptr, Kind::kNone},
      {"player.stop", nullptr, Kind::kNone},
      {"player.duration", nullptr, Kind::kError, "invalid handle", "`invalid handle`"},
      {"player.getDownloadPercent", nullptr, Kind::kError, "invalid handle", "`invalid handle`"},
      {"update.status", nullptr, Kind::kValue, "0"},
      {"upload.loadData", nullptr, Kind::kNone},
      {"upload.stop", nullptr, Kind::kNone},
      {"download.deleteTracks", {{"ids", json::array()}}, Kind::kValue, "[]"},
  };
  for (const Case& c : cases) {
    // Labels every failure below with the command and its params.
    SCOPED_TRACE(c.cmd + " " + c.params.dump());
    auto row = rows.find(c.cmd);
    // ASSERT ends the whole test when a command has no row, so the later cases do not run.
    ASSERT_NE(row, rows.end()) << "no row";
    const json reply = app->Call(c.cmd, c.params);
    if (c.kind == Kind::kError) {
      ASSERT_TRUE(reply.contains("error")) << reply;
      // An empty `told` is found in any error text, so error cases without one only need an error
      // to be present.
      EXPECT_NE(reply["error"].get<std::string>().find(c.told), std::string::npos) << reply;
    } else {
      EXPECT_FALSE(reply.contains("error")) << reply;
      // The reply must carry data exactly when the case expects a value.
      EXPECT_EQ(reply.contains("data"), c.kind == Kind::kValue) << reply;
      // The row's reply column must read "a value" or "none", matching what the live reply holds.
      EXPECT_EQ(row->second.reply, reply.contains("data") ? "a value" : "none");
      if (!c.told.empty()) {
        // A missing "data" becomes null here, which fails against any expected value.
        EXPECT_EQ(reply.value("data", json()), json::parse(c.told));
      }
    }
    // This also runs for error cases, whose row_says names the error text the row's description
    // must mention.
    EXPECT_NE(row->second.meaning.find(c.row_says), std::string::npos) << row->second.meaning;
  }
  ::kill(shell->pid, SIGTERM);
  // The run also fails if the process does not exit cleanly with status 0 after SIGTERM.
  EXPECT_EQ(PellarProcess::Wait(pid), 0);
}

}  // namespace
}  // namespace pellar
