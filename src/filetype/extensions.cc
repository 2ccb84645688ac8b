/*
 * Holds the extension sets of the upload and the name tests built on them. Each set is a
 * function-local static, built once on first use with the thread-safe start-up that C++ gives such
 * statics. IsQueueable matches case exactly. NotQueuedReason lower-cases the extension so it can
 * still explain names that differ only by case.
 */
#include <algorithm>
#include <cctype>

#include "filetype/filetype.h"

namespace pellar::filetype {

const std::set<std::string_view>& SupportedExtensions() {
  static const std::set<std::string_view> kSet = {
      "aac", "ape", "asf", "caf",  "mp4", "flac", "l",   "m4a",  "m4b", "r",   "sd2", "snd",
      "spx", "wav", "it",  "mo3",  "mod", "mtm",  "s3m", "umx",  "xm",  "ay",  "gbs", "gym",
      "hes", "kss", "nsf", "nsfe", "sap", "spc",  "vgm", "vgz",  "mp3", "oga", "ogg", "opus",
      "tta", "wv",  "ra",  "rm",   "dsf", "dff",  "aif", "aiff", "wma", "mpc"};
  return kSet;
}

const std::set<std::string_view>& SignaturelessExtensions() {
  static const std::set<std::string_view> kSet = {
      "l",   "r",   "sd2", "spx", "it",  "mo3",  "mod", "mtm", "s3m", "umx", "xm", "ay",
      "gbs", "gym", "hes", "kss", "nsf", "nsfe", "sap", "spc", "vgm", "vgz", "ra", "rm"};
  return kSet;
}

std::string_view Extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // No dot gives an empty view, "a.tar.gz" gives "gz", and a trailing dot as in "name." also gives
  // an empty view.
  return dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
}

bool IsQueueable(std::string_view file_name) {
  auto ext = Extension(file_name);
  // The match is case-sensitive, so "B.FLAC" is not queueable.
  return SupportedExtensions().contains(ext) || SignaturelessExtensions().contains(ext);
}

std::optional<std::string> NotQueuedReason(std::string_view file_name, bool picked) {
  if (IsQueueable(file_name)) return std::nullopt;
  // Audio that the audio engine may play but the upload does not take.
  static const std::set<std::string_view> kOtherAudio = {"ac3", "aifc", "amr",  "au",  "dts",
                                                         "kar", "mid",  "midi", "mka", "mp1",
                                                         "mp2", "mpa",  "rmi",  "w64"};
  std::string lower(Extension(file_name));
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // True when only the case keeps the name out of the sets.
  const bool other_case =
      SupportedExtensions().contains(lower) || SignaturelessExtensions().contains(lower);
  // For files found inside a picked folder, nothing is said unless the name looks like audio,
  // which keeps other files in the folder from being reported.
  if (!picked && !other_case && !kOtherAudio.contains(lower)) return std::nullopt;
  const std::string_view ext = Extension(file_name);
  // This is reached for a picked file with no dot or with a trailing dot.
  if (ext.empty()) return "the file's name has no extension";
  // The extension is quoted in its original case, such as "FLAC", so the user sees what is
  // actually in the name.
  return "the extension \"" + std::string(ext) + "\" is not one the upload takes";
}

}  // namespace pellar::filetype
