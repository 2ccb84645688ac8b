#include "meta/cue_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "cue/parser.h"
#include "lib/encoding/encoding.h"
#include "lib/utf8proc/utf8proc.h"

namespace pellar::meta {
namespace {

bool IsSheet(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  if (entry.is_directory(error)) return false;
  const std::string name = entry.path().filename().string();
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".cue") == 0;
}

// The whole stream from its start, at most kMaxSheetSize bytes.
Result<std::string> ReadAll(std::istream& stream) {
  stream.clear();
  if (!stream.seekg(0)) return Fail("could not seek to the start");
  std::string bytes(kMaxSheetSize + 1, '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (stream.bad()) return Fail("read error");
  bytes.resize(static_cast<size_t>(stream.gcount()));
  if (bytes.size() > kMaxSheetSize) {
    return Fail("the sheet is larger than " + std::to_string(kMaxSheetSize) + " bytes",
                ErrorCode::kInvalidArgument);
  }
  stream.clear();
  stream.seekg(0);
  return bytes;
}

}  // namespace

Result<std::string> DecodeSheetText(std::string_view bytes) {
  return encoding::ConvertToUTF8(bytes);
}

bool DirHasCUE(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (IsSheet(*it)) return true;
  }
  return false;
}

Result<std::vector<std::filesystem::path>> CUEList(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> sheets;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (IsSheet(*it)) sheets.push_back((folder / it->path().filename()).lexically_normal());
  }
  if (error) return Fail(error.message());
  std::ranges::sort(sheets);
  return sheets;
}

Result<cue::Sheet> ParseCUEFile(const std::filesystem::path& path,
                                const std::vector<double>& durations, const TextDecoder& decode) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(Error(std::strerror(errno)).wrap("could not open cue file"));
  return ParseCUE(file, durations, decode);
}

Result<cue::Sheet> ParseCUE(std::istream& stream, const std::vector<double>& durations,
                            const TextDecoder& decode) {
  auto bytes = ReadAll(stream);
  if (!bytes) return Wrap(bytes, "could not read cue file");
  if (!bytes->empty() && utf8proc::Sanitize(*bytes) != *bytes) {
    if (auto decoded = decode(*bytes)) *bytes = std::move(*decoded);
  }
  return cue::Parse(*bytes, durations);
}

}  // namespace pellar::meta
