#pragma once
// One local audio file prepared for an upload run: its size and chunk size when it was
// prepared, the run's session id and its queue row. The file is opened for the run and read
// chunk by chunk, never whole.

#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/errors/error.h"
#include "lib/utils/local_file.h"
#include "upload/chunk_source.h"

namespace pellar::upload {

inline constexpr int64_t kDefaultChunkSize = 1 << 20;

class File final : public ChunkSource {
 public:
  // Checks that the upload takes the file (its audio signature, or an extension that needs
  // none: else "file type is not supported") and reads its size. A chunk size of 0 is 1 MiB.
  static Result<File> Prepare(const std::filesystem::path& path, int64_t chunk_size);
  File(File&&) noexcept = default;
  File& operator=(File&&) = delete;
  ~File() override;

  // Opens the file for the run; the handle stays open until Close or the end of the File.
  Status Open();
  void Close();

  int64_t Size() const override { return size_; }
  // Positioned reads of the current chunk; a file that shrank since it was prepared fails.
  Result<std::string> Chunk() const override;

  const std::filesystem::path& Path() const { return path_; }
  // A random version-4 UUID: the "Session-ID" of every request of the run.
  const std::string& SessionID() const { return session_id_; }
  int64_t upload_item_id = 0;
  bool cue_is_priority = true;

 private:
  File(std::filesystem::path path, int64_t size, int64_t chunk_size);
  std::filesystem::path path_;
  int64_t size_;
  std::string session_id_;
  utils::FileDescriptor fd_;
};

// A random version-4 UUID in its usual text form.
std::string NewUUID();

}  // namespace pellar::upload
