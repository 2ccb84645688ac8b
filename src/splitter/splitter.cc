/*
 * Builds a Splitter for one file. It opens the file through Source, probes the formats in a fixed
 * order, and has the chosen handler compute its digests before the Splitter exists. The Splitter
 * then keeps both the Source and the handler for later calls. FileInfo, FormatName and the meta
 * blob read from the handler, while Close and the header's size query go to the Source.
 * PrepareMeta builds the header first and then lets the handler append to it.
 */
#include "splitter/splitter.h"

#include "splitter/formats.h"
#include "splitter/little_endian.h"
#include "splitter/source.h"

namespace pellar::splitter {

namespace {

// The order is FLAC, then MP3, then Common for any other file. A probe that fails to read ends the
// pick with its error instead of falling through to the next format.
Result<std::unique_ptr<Formater>> PickFormat(Source& source) {
  auto flac = FLAC::Probe(source);
  if (!flac) return Fail(flac.error());
  if (*flac) return std::make_unique<FLAC>(source);
  auto mp3 = MP3::Probe(source);
  if (!mp3) return Fail(mp3.error());
  if (*mp3) return std::make_unique<MP3>(source);
  return std::make_unique<Common>(source);
}

}  // namespace

Result<Splitter> NewSplitter(const std::filesystem::path& path) {
  auto source = Source::Open(path);
  if (!source) return Fail(source.error());
  auto format = PickFormat(**source);
  if (!format) return Fail(format.error());
  // The digests are computed before the Splitter is built, so every Splitter returned has its
  // FileInfo filled. On any failure the Source's unique_ptr is dropped here.
  if (auto done = (*format)->CalcSHA1(); !done) return Fail(done.error());
  return Splitter(std::move(*source), std::move(*format));
}

// format_ is declared after source_, so the handler that was given the Source is destroyed before
// it.
Splitter::Splitter(std::unique_ptr<Source> source, std::unique_ptr<Formater> format)
    : source_(std::move(source)), format_(std::move(format)) {}
Splitter::Splitter(Splitter&&) noexcept = default;
Splitter& Splitter::operator=(Splitter&&) noexcept = default;
Splitter::~Splitter() = default;

const FileInfo& Splitter::FileInfo() const { return format_->FileInfo(); }

std::string_view Splitter::FormatName() const { return format_->Name(); }

Status Splitter::Close() { return source_->Close(); }

Result<std::string> Splitter::MakeQZDHeader() {
  const auto& info = format_->FileInfo();
  // meta_length starts at 4 and adds 8 plus the byte count for each meta range. For example,
  // ranges of 100 and 20 bytes give 4 + 108 + 28 = 140. The sum is 32-bit and wraps past 4 GiB.
  std::uint32_t meta_length = 4;
  for (const Range& range : info.meta_ranges) meta_length += 8 + range.Size();
  // Uses CurrentSize, not the size taken at open, so the header states the file as it is now.
  auto size = source_->CurrentSize();
  if (!size) return Fail(size.error());

  std::string header = "QZD0";
  AppendLe32(header, 1);
  AppendLe32(header, 36);
  AppendLe32(header, meta_length);
  header += info.meta_sha1;
  // Only the low 32 bits are kept: a 5,368,709,120-byte file writes 1,073,741,824.
  AppendLe32(header, static_cast<std::uint32_t>(*size));  // low 32 bits
  return header;
}

Result<std::string> Splitter::PrepareMeta() {
  auto blob = MakeQZDHeader();
  if (!blob) return blob;
  if (auto done = format_->WriteMeta(*blob); !done) return Fail(done.error());
  return blob;
}

}  // namespace pellar::splitter
