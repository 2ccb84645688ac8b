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
  return dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
}

bool IsQueueable(std::string_view file_name) {
  auto ext = Extension(file_name);
  return SupportedExtensions().contains(ext) || SignaturelessExtensions().contains(ext);
}

}  // namespace pellar::filetype
