#include "cue/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::cue {
namespace {

// Sheets as their bytes hold them, in any 8-bit or multi-byte set whose quotes, spaces and line
// ends are ASCII.
TEST(FileNameBytesTest, TheNamesAsWritten) {
  const struct {
    const char* name;
    std::string sheet;
    std::vector<std::string> want;
  } cases[] = {
      {"Latin1WithBackslash",
       "TITLE \"Caf\xE9\"\r\nFILE \"CD1\\01 - Caf\xE9 No\xEBl.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n",
       {"CD1\\01 - Caf\xE9 No\xEBl.wav"}},
      {"UnquotedAndSingleQuoted",
       "FILE a\xE9.flac WAVE\nFILE 'b \xE8.flac' WAVE\n",
       {"a\xE9.flac", "b \xE8.flac"}},
      // The second byte of "ソ" is a backslash; in a TITLE it would be a faulty escape.
      {"ShiftJisBackslashes",
       "\xEF\xBB\xBFTITLE \"\x83\x5C\x83\x41\"\rFILE \"\x83\x5C\x83\x41.wav\" WAVE\r",
       {"\x83\x5C\x83\x41.wav"}},
      {"NoFile", "TITLE \"x\"\nREM FILE \"y.wav\"\n", {}},
      {"FaultyFileLine", "FILE \"a.wav\" WAVE\nFILE \"b\"c\" WAVE\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameBytes(c.sheet), c.want) << c.name;
}

}  // namespace
}  // namespace pellar::cue
