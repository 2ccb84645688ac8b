#pragma once
// A stream that reads another stream through a character-set decoder, piece by piece.

#include <istream>
#include <optional>
#include <streambuf>
#include <string>

#include "lib/errors/error.h"
#include "lib/iconv/converter.h"

namespace pellar::encoding {

class DecodingBuffer : public std::streambuf {
 public:
  DecodingBuffer(std::istream& source, iconv::Converter decoder);

  // Why reading stopped before the source's end, if it did.
  const std::optional<Error>& error() const { return error_; }

 protected:
  int_type underflow() override;

 private:
  std::istream& source_;
  iconv::Converter decoder_;
  std::string pending_;  // source bytes not decoded yet: a sequence cut at a chunk's end
  std::string decoded_;
  bool done_ = false;
  std::optional<Error> error_;
};

// What NewDecoder gives: the decoded text of its source, read like any stream. A failure of
// the source or the decoder ends the text early and stays in error().
class DecodingReader : public std::istream {
 public:
  DecodingReader(std::istream& source, iconv::Converter decoder);

  const std::optional<Error>& error() const { return buffer_.error(); }

 private:
  DecodingBuffer buffer_;
};

}  // namespace pellar::encoding
