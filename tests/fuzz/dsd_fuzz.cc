// Feeds arbitrary bytes to the DSF and DSDIFF readers.

#include <taglib/tbytevectorstream.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "lib/taglib/dsdiff_file.h"
#include "lib/taglib/dsf_file.h"
#include "media_fixtures/dsd_files.h"

namespace {

// Opens the bytes through an in-memory stream and, when the reader accepts them, reads the title,
// the property map and the length and bitrate so those paths run on damaged input too; results are
// cast to void because only a crash counts.
template <class DsdFile>
void ReadDsd(const TagLib::ByteVector& bytes) {
  TagLib::ByteVectorStream stream(bytes);
  DsdFile file(&stream);
  if (!file.isValid()) return;
  (void)file.tag()->title().to8Bit(true);
  (void)file.properties();
  if (auto* props = file.audioProperties()) (void)(props->length() + props->bitrate());
}

}  // namespace

PELLAR_FUZZ_TARGET(Dsd)(const std::uint8_t* data, std::size_t size) {
  // Both readers get the same bytes, so each also meets the other's format.
  TagLib::ByteVector bytes(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
  ReadDsd<pellar::taglib::DsfFile>(bytes);
  ReadDsd<pellar::taglib::DsdiffFile>(bytes);
  return 0;
}

// Well-formed files for the mutation test: DSF and DSDIFF with and without a tag.
std::vector<std::string> DsdSamples() {
  // Both pieces take explicit lengths, 10 and 15, because their zero bytes would otherwise end the
  // strings early.
  const std::string id3 =
      std::string("ID3\x04\x00\x00\x00\x00\x00\x0f", 10) + std::string(
                                                               "TIT2\x00\x00\x00\x05\x00\x00\x03"
                                                               "abcd",
                                                               15);
  // Each format appears once with this tag and once with none.
  return {pellar::testing::MakeDsf(0.01, id3), pellar::testing::MakeDsf(0.01, ""),
          pellar::testing::MakeDsdiff(0.001, id3), pellar::testing::MakeDsdiff(0.001, "")};
}
