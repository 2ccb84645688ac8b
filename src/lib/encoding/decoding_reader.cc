/*
 * DecodingBuffer reads the source in chunks of up to 4096 bytes. It prepends any bytes left
 * undecoded from the previous chunk, feeds them to the converter, and serves the converted text as
 * its get area. DecodingReader is an istream wired to that buffer.
 */
#include "lib/encoding/decoding_reader.h"

#include <utility>

namespace pellar::encoding {
namespace {

constexpr std::streamsize kChunk = 4096;

}  // namespace

DecodingBuffer::DecodingBuffer(std::istream& source, iconv::Converter decoder)
    : source_(source), decoder_(std::move(decoder)) {
  // Reset puts the converter in its initial state before the first chunk is fed.
  decoder_.Reset();
}

DecodingBuffer::int_type DecodingBuffer::underflow() {
  // The loop keeps reading while a chunk yields no output, for example when it holds only the
  // start of a multibyte sequence.
  while (gptr() == egptr()) {
    if (done_) return traits_type::eof();
    char chunk[kChunk];
    source_.read(chunk, kChunk);
    const auto got = static_cast<size_t>(source_.gcount());
    if (source_.bad()) error_ = Error("could not read the text to decode");
    // A short read or a source failure marks this feed as the final one.
    const bool last = got < static_cast<size_t>(kChunk) || error_.has_value();
    pending_.append(chunk, got);
    decoded_.clear();
    auto taken = decoder_.Feed(pending_, last, decoded_);
    if (!taken) {
      error_ = taken.error();
      return traits_type::eof();
    }
    // Feed reports how many bytes it consumed; the rest stays in pending_ for the next chunk.
    pending_.erase(0, *taken);
    done_ = last;
    setg(decoded_.data(), decoded_.data(), decoded_.data() + decoded_.size());
  }
  return traits_type::to_int_type(*gptr());
}

DecodingReader::DecodingReader(std::istream& source, iconv::Converter decoder)
    : std::istream(nullptr), buffer_(source, std::move(decoder)) {
  // The buffer is attached here because the istream base is built before buffer_ exists.
  rdbuf(&buffer_);
}

}  // namespace pellar::encoding
