#pragma once
// Release archives over libarchive: checking, safe extraction into a folder, and writing (the
// release tools and the tests make archives with it). Nobody else calls archive_*. The
// library is loaded by the first call; without it each call fails with "could not load
// libarchive.so.13: ...".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::archive {

// Opens the file as an archive and reads its first entry's header.
Status Validate(const std::filesystem::path& src);

// Extracts every entry into `dest`, which must exist. `on_read`, when set, gets the number of
// bytes of each read from the archive file. An entry named out of `dest` (absolute, "..") or a
// link whose target leads out of it stops the extraction before anything is written for it;
// nothing is ever written through a symbolic link. Missing folders are made (0755). Permissions
// keep the entry's own bits less group and other write (archives made on Windows carry none:
// folders get 0755, files 0644).
Status Extract(const std::filesystem::path& src, const std::filesystem::path& dest,
               const std::function<void(int64_t)>& on_read = nullptr);

struct Entry {
  enum class Kind { kFile, kFolder, kSymlink };
  std::string name;
  Kind kind = Kind::kFile;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

struct WriteOptions {
  bool store = false;  // no compression: quick for large files
};

// Writes the entries, in order, as a 7-Zip archive.
Status Write7z(const std::filesystem::path& dest, const std::vector<Entry>& entries,
               WriteOptions options = {});

}  // namespace pellar::archive
