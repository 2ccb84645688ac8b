/*
 * Encodes bytes as a chunked stream and decodes such streams back. S2Writer gathers input in
 * pending_ and WriteBlock appends each block of up to kStreamBlockSize bytes to the caller's
 * string as one data chunk. EncodeStream reserves MaxLength bytes first, then calls Write and
 * Close. On the read side, NextChunk peels off one chunk at a time and rejects malformed chunks.
 * DecodedStreamLength adds up the declared sizes, and DecodeStream checks each data chunk against
 * the limit before decoding it and against its checksum after, cutting the output back on any
 * failure.
 */
#include "compressor/s2_stream.h"

#include <cstdint>

#include "compressor/crc32c.h"
#include "compressor/s2_block.h"

namespace pellar::compressor {
namespace {

// NextChunk refuses any type from 0x02 up to kLastUnskippable. Types above it, other than
// kStreamIdentifier, pass through and both decoders skip them.
enum ChunkType : uint8_t {
  kCompressed = 0x00,
  kUncompressed = 0x01,
  kLastUnskippable = 0x7f,
  kStreamIdentifier = 0xff,
};

constexpr std::string_view kS2Magic = "S2sTwO";
constexpr std::string_view kSnappyMagic = "sNaPpY";

// The length fills three little-endian bytes, so it must stay under 1 << 24; e.g. 0x012345 is
// written 45 23 01.
void PutChunkHeader(std::string& out, ChunkType type, size_t length) {
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(length & 0xff));
  out.push_back(static_cast<char>((length >> 8) & 0xff));
  out.push_back(static_cast<char>((length >> 16) & 0xff));
}

void PutUint32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetUint32(std::string_view p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(p[i])} << (8 * i);
  return v;
}

Error Damaged(std::string_view why) {
  return Error("s2: damaged stream: " + std::string(why), ErrorCode::kInvalidArgument);
}

}  // namespace

// The identifier is written at construction, so it precedes every data chunk that Write or Close
// appends.
S2Writer::S2Writer(std::string& out) : out_(out) {
  PutChunkHeader(out_, kStreamIdentifier, kS2Magic.size());
  out_.append(kS2Magic);
}

size_t S2Writer::MaxLength(size_t size) {
  // Worked: 1,000,000 bytes is under one block, so blocks = 0 + 1, giving 4 + 6 + 40 + 1,000,000 +
  // 166,666 = 1,166,716. Summing n / 6 over the blocks never exceeds size / 6.
  const size_t blocks = size / kStreamBlockSize + 1;
  // The identifier chunk, then per block its header and checksum and at most what a block
  // encoding of it takes (32 + n + n / 6).
  return 4 + kS2Magic.size() + blocks * (8 + 32) + size + size / 6;
}

void S2Writer::Write(std::string_view data) {
  // The test is strictly greater, so even input of exactly two blocks leaves its second block to
  // the loop below.
  if (pending_.empty()) {  // whole blocks go straight from the caller's bytes
    while (data.size() > kStreamBlockSize) {
      WriteBlock(data.substr(0, kStreamBlockSize));
      data.remove_prefix(kStreamBlockSize);
    }
  }
  while (!data.empty()) {
    size_t take = std::min(data.size(), kStreamBlockSize - pending_.size());
    pending_.append(data.substr(0, take));
    data.remove_prefix(take);
    // A full block is flushed only when more data follows, so the last block always waits in
    // pending_ for Close.
    if (pending_.size() == kStreamBlockSize && !data.empty()) {
      WriteBlock(pending_);
      pending_.clear();
    }
  }
}

void S2Writer::Close() {
  if (closed_) return;
  closed_ = true;
  if (!pending_.empty()) WriteBlock(pending_);
  pending_.clear();
}

void S2Writer::WriteBlock(std::string_view block) {
  // The checksum covers the uncompressed bytes, so it is the same for either chunk type.
  const uint32_t crc = MaskedCrc32c(block);
  const size_t header_at = out_.size();
  // The length is known only after encoding: a zero placeholder is written now and patched at the
  // end.
  PutChunkHeader(out_, kCompressed, 0);
  PutUint32(out_, crc);
  const size_t body_at = out_.size();
  EncodeBlock(block, out_);
  const size_t encoded = out_.size() - body_at;
  // When encoding saves nothing, the header, checksum and encoding just written are cut off, and
  // the block is stored raw.
  if (encoded >= block.size()) {  // not worth it: store the bytes as they are
    out_.resize(header_at);
    PutChunkHeader(out_, kUncompressed, block.size() + 4);
    PutUint32(out_, crc);
    out_.append(block);
    return;
  }
  const size_t length = encoded + 4;
  out_[header_at + 1] = static_cast<char>(length & 0xff);
  out_[header_at + 2] = static_cast<char>((length >> 8) & 0xff);
  out_[header_at + 3] = static_cast<char>((length >> 16) & 0xff);
}

std::string EncodeStream(std::string_view data) {
  std::string out;
  out.reserve(S2Writer::MaxLength(data.size()));  // no copies as it grows
  S2Writer writer(out);
  writer.Write(data);
  writer.Close();
  return out;
}

namespace {

struct Chunk {
  uint8_t type = 0;
  std::string_view body;
};

// Takes the next chunk off the front of `stream`.
Result<Chunk> NextChunk(std::string_view& stream) {
  if (stream.size() < 4) return Fail(Damaged("truncated chunk header"));
  Chunk chunk;
  chunk.type = static_cast<uint8_t>(stream[0]);
  const size_t length = static_cast<size_t>(static_cast<uint8_t>(stream[1])) |
                        static_cast<size_t>(static_cast<uint8_t>(stream[2])) << 8 |
                        static_cast<size_t>(static_cast<uint8_t>(stream[3])) << 16;
  stream.remove_prefix(4);
  // The declared length must fit in what remains; e.g. 0x000100 with 200 bytes left fails. On
  // success, stream is left at the next chunk.
  if (length > stream.size()) return Fail(Damaged("truncated chunk"));
  chunk.body = stream.substr(0, length);
  stream.remove_prefix(length);
  // Either magic is accepted, so Snappy framed streams decode too.
  if (chunk.type == kStreamIdentifier && chunk.body != kS2Magic && chunk.body != kSnappyMagic)
    return Fail(Damaged("unknown identifier"));
  if (chunk.type == kCompressed || chunk.type == kUncompressed) {
    // Data chunks begin with a four-byte masked checksum; DeclaredSize and GetUint32 rely on this
    // check.
    if (chunk.body.size() < 4) return Fail(Damaged("chunk too short for its checksum"));
  } else if (chunk.type != kStreamIdentifier && chunk.type <= kLastUnskippable) {
    return Fail(Damaged("unknown unskippable chunk"));
  }
  return chunk;
}

// The decoded size of a data chunk as its header declares it.
Result<size_t> DeclaredSize(const Chunk& chunk) {
  const std::string_view data = chunk.body.substr(4);
  if (chunk.type == kCompressed) return DecodedBlockLength(data);
  if (data.size() > kMaxBlockSize) return Fail(Damaged("block over 4 MiB"));
  return data.size();
}

Error OverLimit(size_t limit) {
  return Error("s2: stream is over the limit of " + std::to_string(limit) + " bytes",
               ErrorCode::kInvalidArgument);
}

}  // namespace

Result<size_t> DecodedStreamLength(std::string_view stream) {
  size_t total = 0;
  bool identified = false;
  // An identifier chunk may appear again later, as in concatenated streams. Skippable chunks may
  // come before it, but data chunks may not.
  while (!stream.empty()) {
    auto chunk = NextChunk(stream);
    if (!chunk) return Fail(chunk.error());
    if (chunk->type == kStreamIdentifier) identified = true;
    if (chunk->type != kCompressed && chunk->type != kUncompressed) continue;
    if (!identified) return Fail(Damaged("missing stream identifier"));
    auto size = DeclaredSize(*chunk);
    if (!size) return Fail(size.error());
    total += *size;
  }
  return total;
}

Status DecodeStream(std::string_view stream, std::string& out, size_t limit) {
  const size_t base = out.size();
  // Every failure path goes through fail, which cuts out back to its size on entry.
  auto fail = [&](Error error) {
    out.resize(base);
    return Fail(std::move(error));
  };
  bool identified = false;
  while (!stream.empty()) {
    auto chunk = NextChunk(stream);
    if (!chunk) return fail(chunk.error());
    if (chunk->type == kStreamIdentifier) identified = true;
    // Padding and the other skippable chunks (an S2 index among them) carry no data.
    if (chunk->type != kCompressed && chunk->type != kUncompressed) continue;
    if (!identified) return fail(Damaged("missing stream identifier"));
    auto size = DeclaredSize(*chunk);
    if (!size) return fail(size.error());
    // Subtracting from the remaining room keeps the sum from overflowing. E.g. limit 10 with 6
    // bytes decoded leaves 4, so a block declaring 5 fails before DecodeBlock runs.
    if (*size > limit - (out.size() - base)) return fail(OverLimit(limit));
    const std::string_view data = chunk->body.substr(4);
    uint32_t crc = 0;
    // DecodeBlock reports the CRC-32C of what it decoded through crc; an uncompressed chunk's CRC
    // is computed here.
    if (chunk->type == kCompressed) {
      if (auto st = DecodeBlock(data, out, kMaxBlockSize, &crc); !st) return fail(st.error());
    } else {
      crc = Crc32c(data);
      out.append(data);
    }
    // The stored value is masked, so the computed CRC is masked before the two are compared.
    if (MaskCrc32c(crc) != GetUint32(chunk->body)) return fail(Damaged("checksum mismatch"));
  }
  return {};
}

}  // namespace pellar::compressor
