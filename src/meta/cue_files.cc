/*
 * Lists ".cue" files in folders, reads sheet bytes under the kMaxSheetSize cap, decodes them to
 * UTF-8 and hands the text to cue::Parse with the caller's durations. ReadCUEBytes is the only
 * path from disk; ReadCUEText and ParseCUEFile build on it, while ParseCUE reads an open stream
 * through ReadAll, which rewinds it before and after. FilePath and NamesFile resolve a sheet's
 * FILE names against the sheet's folder, comparing strings only, so callers can match them to
 * audio paths without touching the disk.
 */
#include "meta/cue_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "cue/parser.h"
#include "lib/encoding/encoding.h"
#include "lib/utils/local_file.h"

namespace pellar::meta {
namespace {

// Case-sensitive: "A.CUE" is not a sheet. If is_directory fails it returns false, and the entry is
// judged by its name alone.
bool IsSheet(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  if (entry.is_directory(error)) return false;
  const std::string name = entry.path().filename().string();
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".cue") == 0;
}

Error TooLarge() {
  return Error("the sheet is larger than " + std::to_string(kMaxSheetSize) + " bytes",
               ErrorCode::kInvalidArgument);
}

// The whole stream from its start, at most kMaxSheetSize bytes. Read piece by piece: a buffer of
// the largest size, made for every sheet, would cost more than the sheet itself.
Result<std::string> ReadAll(std::istream& stream) {
  // Clears eof or fail bits left by earlier reads; otherwise the seek below would fail.
  stream.clear();
  if (!stream.seekg(0)) return Fail("could not seek to the start");
  std::string bytes;
  char piece[64 << 10];
  // Reading stops once the text exceeds the limit, so at most one piece past it is read; a stream
  // of exactly kMaxSheetSize bytes passes. The last short read still has gcount above 0 and is
  // appended.
  while (bytes.size() <= kMaxSheetSize && stream.read(piece, sizeof piece).gcount() > 0)
    bytes.append(piece, static_cast<size_t>(stream.gcount()));
  // Only bad marks a real read error; the eof and fail bits set by the final short read are
  // expected.
  if (stream.bad()) return Fail("read error");
  if (bytes.size() > kMaxSheetSize) return Fail(TooLarge());
  // Rewinds so the caller can read the stream again.
  stream.clear();
  stream.seekg(0);
  return bytes;
}

}  // namespace

std::filesystem::path FilePath(const std::filesystem::path& sheet_folder, const cue::File& file) {
  // lexically_normal removes "." and "..": folder "/a/b" with a name "../x.wav" gives "/a/x.wav".
  return (sheet_folder / cue::NormalName(file.name)).lexically_normal();
}

bool NamesFile(const std::filesystem::path& sheet_folder, const cue::File& file,
               const std::filesystem::path& path, bool without_extensions) {
  const std::string named = FilePath(sheet_folder, file).string();
  const std::string wanted = path.lexically_normal().string();
  // Pure string comparison of normalized paths; nothing is looked up on disk.
  if (!without_extensions) return named == wanted;
  return cue::WithoutExtension(named) == cue::WithoutExtension(wanted);
}

bool DirHasCUE(const std::filesystem::path& folder) {
  std::error_code error;
  // Iteration ends quietly on the first error, so an unreadable folder yields false.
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
  // An error at any point discards the sheets already found.
  if (error) return Fail(error.message());
  // Sorts the paths lexicographically, so callers see a fixed order.
  std::ranges::sort(sheets);
  return sheets;
}

Result<std::string> ReadCUEBytes(const std::filesystem::path& path) {
  // A FIFO or a device named like a sheet is refused, not waited on.
  auto fd = utils::OpenRegularFile(path);
  if (!fd) return std::unexpected(fd.error().wrap("could not open cue file"));
  // A sheet larger than the limit, or one that grew past it since, is refused.
  auto bytes = utils::ReadToEnd(fd->get(), kMaxSheetSize);
  if (!bytes) {
    // ReadToEnd's kInvalidArgument is taken as the size limit and reported with the TooLarge
    // message.
    const bool too_large = bytes.error().is(ErrorCode::kInvalidArgument);
    return Fail((too_large ? TooLarge() : bytes.error()).wrap("could not read cue file"));
  }
  return bytes;
}

Result<std::string> ReadCUEText(const std::filesystem::path& path) {
  auto bytes = ReadCUEBytes(path);
  // A read failure is returned as is, without decoding.
  if (!bytes) return bytes;
  return encoding::ConvertToUTF8(*bytes);
}

Result<cue::Sheet> ParseCUEFile(const std::filesystem::path& path,
                                const std::vector<double>& durations) {
  auto text = ReadCUEText(path);
  if (!text) return std::unexpected(text.error());
  return cue::Parse(*text, durations);
}

Result<cue::Sheet> ParseCUE(std::istream& stream, const std::vector<double>& durations) {
  auto bytes = ReadAll(stream);
  if (!bytes) return Wrap(bytes, "could not read cue file");
  return cue::Parse(encoding::ConvertToUTF8(*bytes), durations);
}

}  // namespace pellar::meta
