#pragma once
// Which files the upload takes: by extension, and by the audio signature in
// their first bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::filetype {

// Why the upload refuses a file that it does not take.
inline constexpr std::string_view kNotSupported = "file type is not supported";

// How many leading bytes the content test looks at.
inline constexpr std::size_t kHeadSize = 261;

// Lower-case extensions (without the dot) of the audio files the upload queues.
const std::set<std::string_view>& SupportedExtensions();
// Lower-case extensions accepted without an audio signature in the content.
const std::set<std::string_view>& SignaturelessExtensions();

// A recognised kind of content.
struct Type {
  std::string_view extension;
  std::string_view mime;
};

// The audio type whose signature `head` (a file's first bytes) carries, if any.
std::optional<Type> MatchAudio(std::span<const std::uint8_t> head);
inline bool IsAudio(std::span<const std::uint8_t> head) { return MatchAudio(head).has_value(); }

// Whether the upload queues a file of this name: the text after its last dot,
// case kept, is in one of the two sets.
bool IsQueueable(std::string_view file_name);

// Why the upload does not queue a file of this name that may well be audio, for the user to be
// told; nothing when it queues the file (IsQueueable) or when the name is plainly not of audio.
// `picked`: the user picked the file itself, not a folder holding it, so any name is told. Told
// are also audio extensions the upload does not take ("mp2", "mid") and the ones it takes in
// another case ("B.FLAC": the sets are lower-case).
std::optional<std::string> NotQueuedReason(std::string_view file_name, bool picked);

// The text after the last dot of a file name, empty when there is none.
std::string_view Extension(std::string_view file_name);

// Whether the upload accepts the file: its first kHeadSize bytes (zeros past
// its end) are audio, or its lower-cased extension needs no signature.
// Fails with "file type is not supported", or when the file cannot be read.
Status CheckSupported(const std::filesystem::path& path);

}  // namespace pellar::filetype
