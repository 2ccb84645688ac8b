#pragma once
// The table of files compiled into the program, made by the build.

#include <span>
#include <string_view>

namespace pellar::efs {

struct EmbeddedFile {
  std::string_view path;  // "data/index.html"
  std::string_view data;
  std::string_view etag;  // quoted, from the content's digest
};

// Sorted by path.
std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace pellar::efs
