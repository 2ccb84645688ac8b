#pragma once
// Files that tests make, made once for the whole build: each test is a process of its own, so a
// file that a fixture makes once for its whole program is made again for every test, and a
// tool such as ffmpeg takes a while to start.

#include <filesystem>
#include <functional>
#include <string>

namespace pellar::testing {

// The folder that `make` filled (it is handed the folder to write) for the first test process
// of this build that asked with this `recipe`, the text of everything the files depend on (two
// that ask at once may both make it; one folder is kept). The folder is shared and stays for
// later runs: read its files, or copy one to change it. Empty when `make` failed.
std::filesystem::path MadeOnce(const std::string& recipe,
                               const std::function<bool(const std::filesystem::path&)>& make);

// Writes `path` as ffmpeg makes it from `args`, the arguments before the output's name (for
// example "-f lavfi -i sine=duration=2 -c:a flac"), whose output depends on nothing but them
// and its extension: made once (see MadeOnce) and copied. True when it was written.
bool MakeWithFfmpeg(const std::filesystem::path& path, const std::string& args);

}  // namespace pellar::testing
