#pragma once
// The formats a splitter knows, behind one interface.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"
#include "lib/openssl/sha1.h"
#include "splitter/source.h"
#include "splitter/splitter.h"

namespace pellar::splitter {

class Formater {
 public:
  explicit Formater(Source& source) : source_(source) {}
  virtual ~Formater() = default;
  // Computes the digests and ranges; the digests done before a failure stay.
  virtual Status CalcSHA1() = 0;
  const splitter::FileInfo& FileInfo() const { return info_; }
  virtual std::string_view Name() const = 0;
  // Appends the tag chunks of the blob: for each meta range, its offset in the
  // audio part and its length (le32 each), then its bytes.
  Status WriteMeta(std::string& sink);

 protected:
  // SHA-1 of the whole file.
  Result<std::string> HashWhole();
  // SHA-1 of what WriteMeta writes.
  Result<std::string> HashMeta();
  // Feeds the chunk area of the meta ranges to `sink`.
  Status VisitChunks(const Source::Sink& sink);

  Source& source_;
  openssl::Sha1 hasher_;
  splitter::FileInfo info_;
};

// Any file that is neither FLAC nor MP3 with an ID3v2 tag: the whole-file digest only.
class Common : public Formater {
 public:
  using Formater::Formater;
  Status CalcSHA1() override;
  std::string_view Name() const override { return "Common"; }
};

class FLAC : public Formater {
 public:
  using Formater::Formater;
  // True when the file begins with "fLaC".
  static Result<bool> Probe(Source& source);
  Status CalcSHA1() override;
  std::string_view Name() const override { return "flac"; }

 private:
  std::int64_t audio_data_offset_ = 0;
};

class MP3 : public Formater {
 public:
  static constexpr std::int64_t kID3v1TagSize = 128;

  explicit MP3(Source& source) : Formater(source), data_size_(source.Size()) {}
  // True when the file begins with a valid ID3v2 header.
  static Result<bool> Probe(Source& source);
  Status CalcSHA1() override;
  std::string_view Name() const override { return "mp3"; }

 private:
  std::int64_t data_size_;
};

}  // namespace pellar::splitter
