#pragma once
// Splits an audio file into its tag part (FLAC metadata blocks, MP3 ID3v2 and
// ID3v1 tags) and its audio part for the upload: SHA-1 digests of the whole
// file, the tag part and the audio part, and the tag-part blob that lets the
// storage service put the file together again from the audio it already has.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace pellar::splitter {

// A half-open byte range [start, end) of the file.
struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t Size() const { return end - start; }
  bool operator==(const Range&) const = default;
};

struct FileInfo {
  // 20-byte digests; empty when the format has none.
  std::string full_sha1;
  std::string meta_sha1;
  std::string data_sha1;
  std::vector<Range> meta_ranges;  // the tag part, in file order
  std::vector<Range> data_ranges;  // the audio part past its first bytes, in file order
};

class Source;
class Formater;

class Splitter {
 public:
  Splitter(Splitter&&) noexcept;
  Splitter& operator=(Splitter&&) noexcept;
  ~Splitter();

  const splitter::FileInfo& FileInfo() const;
  // "Common", "flac" or "mp3".
  std::string_view FormatName() const;

  // The tag-part blob: a header ("QZD0", 1, 36, the meta length, meta_sha1, the
  // file's size) and one chunk per meta range (its offset in the audio part,
  // its length, its bytes); all numbers little-endian 32-bit.
  Result<std::string> PrepareMeta();
  Result<std::string> MakeQZDHeader();

  // Closes the file; a second call fails with "invalid argument".
  Status Close();

 private:
  friend Result<Splitter> NewSplitter(const std::filesystem::path& path);
  Splitter(std::unique_ptr<Source> source, std::unique_ptr<Formater> format);

  std::unique_ptr<Source> source_;
  std::unique_ptr<Formater> format_;
};

// Opens the file, picks its format by its first bytes ("fLaC", a valid ID3v2
// header, or anything else) and computes the digests. Any failure, of opening
// or of reading what the format needs, is returned and the file is closed.
Result<Splitter> NewSplitter(const std::filesystem::path& path);

}  // namespace pellar::splitter
