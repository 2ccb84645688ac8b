#include <array>
#include <string_view>

#include "filetype/filetype.h"

namespace pellar::filetype {

namespace {

using namespace std::string_view_literals;
using Head = std::span<const std::uint8_t>;

// True when `head` holds `magic` at `offset`.
bool At(Head head, std::size_t offset, std::string_view magic) {
  if (head.size() < offset + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (head[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
  return true;
}

// The usual magic numbers of the common formats (AMR is left out on purpose:
// it is never audio to the upload).
bool Midi(Head h) { return At(h, 0, "MThd"); }
// An ID3v2 tag, or the header of a layer III frame of MPEG-1, MPEG-2 or MPEG-2.5, with or
// without a CRC: the sync bits, a version other than the reserved one, layer bits 01.
bool Mp3(Head h) {
  if (At(h, 0, "ID3")) return true;
  if (h.size() < 2 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = h[1] >> 3 & 0x3, layer = h[1] >> 1 & 0x3;
  return version != 0x1 && layer == 0x1;
}
bool M4a(Head h) { return At(h, 4, "ftypM4A") || At(h, 0, "M4A "); }
// The brand Nero and others write.
bool Mp42(Head h) { return At(h, 4, "ftypmp42"); }
bool Ogg(Head h) { return At(h, 0, "OggS"); }
bool Flac(Head h) { return At(h, 0, "fLaC"); }
// RIFF, or RF64 for files past 4 GiB (the sizes then sit in a "ds64" chunk).
bool Wav(Head h) { return (At(h, 0, "RIFF") || At(h, 0, "RF64")) && At(h, 8, "WAVE"); }

// Signatures of our own.
bool Aiff(Head h) { return At(h, 0, "FORM") && At(h, 8, "AIFF"); }
bool Asf(Head h) {
  return At(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv);
}
bool Aac(Head h) { return h.size() >= 2 && h[0] == 0xFF && (h[1] == 0xF1 || h[1] == 0xF9); }
bool Ape(Head h) { return At(h, 0, "MAC "); }
bool Mp4(Head h) { return At(h, 4, "ftyp") && (At(h, 8, "MSNV") || At(h, 8, "isom")); }
bool WavPack(Head h) { return At(h, 0, "wvpk"); }
bool M4b(Head h) {
  return At(h, 0,
            "\x00\x00\x00\x18"
            "ftyp"sv);
}
bool Caf(Head h) { return At(h, 0, "caff\x00\x01"sv); }
bool Tta(Head h) { return At(h, 0, "TTA") && h.size() >= 4 && (h[3] == '1' || h[3] == '2'); }
bool Dsf(Head h) { return At(h, 0, "DSD "); }
bool Dff(Head h) { return At(h, 0, "FRM8"); }
bool Opus(Head h) { return At(h, 0, "OpusHead"); }
bool Mpc(Head h) {
  return At(h, 0, "MPCK") || (At(h, 0, "MP+") && h.size() >= 4 && (h[3] == 0x07 || h[3] == 0x17));
}

struct Signature {
  Type type;
  bool (*matches)(Head);
};

constexpr auto kAudio = std::to_array<Signature>({
    {{"mid", "audio/midi"}, Midi},
    {{"mp3", "audio/mpeg"}, Mp3},
    {{"m4a", "audio/mp4"}, M4a},
    {{"mp4", "audio/mp4"}, Mp42},
    {{"ogg", "audio/ogg"}, Ogg},
    {{"flac", "audio/x-flac"}, Flac},
    {{"wav", "audio/x-wav"}, Wav},
    {{"aiff", "audio/x-aiff"}, Aiff},
    {{"aiff", "audio/aiff"}, Aiff},
    {{"aif", "audio/aiff"}, Aiff},
    {{"aifc", "audio/aiff"}, Aiff},
    {{"snd", "audio/aiff"}, Aiff},
    {{"iff", "audio/aiff"}, Aiff},
    {{"asf", "application/vnd.ms-asf"}, Asf},
    {{"wma", "application/vnd.ms-asf"}, Asf},
    {{"aac", "audio/aac"}, Aac},
    {{"ape", "audio/x-ape"}, Ape},
    {{"mp4", "audio/mp4"}, Mp4},
    {{"wv", "audio/wv"}, WavPack},
    {{"m4b", "audio/m4b"}, M4b},
    {{"caf", "audio/x-caf"}, Caf},
    {{"tta", "audio/tta"}, Tta},
    {{"dsf", "audio/x-dsf"}, Dsf},
    {{"dff", "audio/x-dff"}, Dff},
    {{"opus", "audio/opus"}, Opus},
    {{"mpc", "audio/mpc"}, Mpc},
});

}  // namespace

std::optional<Type> MatchAudio(std::span<const std::uint8_t> head) {
  for (const auto& signature : kAudio)
    if (signature.matches(head)) return signature.type;
  return std::nullopt;
}

}  // namespace pellar::filetype
