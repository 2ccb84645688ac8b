/*
 * Reads, extracts and writes archives through a libarchive function table loaded at run time.
 * Every entry point first checks the load through Loaded, then calls only through Lib. Reading
 * feeds libarchive from a stdio FILE through callbacks, which also report the bytes read.
 * Extraction checks each entry's name, its parent folders and any link target against the
 * destination before writing there. Write7z builds a 7-Zip archive from in-memory entries.
 */
#include "lib/archive/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "lib/archive/library.h"
#include "lib/utils/local_file.h"

namespace pellar::archive {
namespace fs = std::filesystem;
namespace {

// The table, once an entry point below has loaded it.
const Library& Lib() { return dynlib::Bound<Library>(); }

// The table's load, which every entry point tries first: its error names the library.
Status Loaded() {
  // A failed load becomes this call's error, so no entry point reaches Lib() without a loaded
  // table.
  if (auto table = dynlib::Loaded<Library>(); !table) return Fail(table.error());
  return {};
}

// Deleters that free a reader or writer on every return path, early failures included.
struct FreeReader {
  void operator()(struct archive* a) const { Lib().archive_read_free(a); }
};
struct FreeWriter {
  void operator()(struct archive* a) const { Lib().archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, FreeReader>;
using Writer = std::unique_ptr<struct archive, FreeWriter>;

Error ArchiveError(struct archive* a) {
  const char* text = Lib().archive_error_string(a);
  return Error(text ? text : "unknown archive error");
}

// The archive file, its reads counted for the progress view.
struct Source {
  // Borrowed from the caller, which opens and closes it.
  FILE* file = nullptr;
  // Null in Validate; in Extract it points at the caller's callback, which outlives the reader
  // there.
  const std::function<void(int64_t)>* on_read = nullptr;
  char buffer[64 * 1024];
};

la_ssize_t ReadSource(struct archive*, void* data, const void** out) {
  auto* source = static_cast<Source*>(data);
  size_t n = std::fread(source->buffer, 1, sizeof source->buffer, source->file);
  // Counts each chunk as it is read, including the 0 at the end; an empty std::function is
  // skipped.
  if (source->on_read && *source->on_read) (*source->on_read)(static_cast<int64_t>(n));
  *out = source->buffer;
  // A 0 with no stream error tells libarchive the file has ended; -1 reports a read failure.
  if (n == 0 && std::ferror(source->file)) return -1;
  return static_cast<la_ssize_t>(n);
}

// 7-Zip keeps its index at the end: the reader seeks.
la_int64_t SeekSource(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  if (::fseeko(source->file, offset, whence) != 0) return ARCHIVE_FATAL;
  return ::ftello(source->file);
}

la_int64_t SkipSource(struct archive*, void* data, la_int64_t request) {
  auto* source = static_cast<Source*>(data);
  // Returning 0 tells libarchive that nothing was skipped.
  if (::fseeko(source->file, request, SEEK_CUR) != 0) return 0;
  return request;
}

Result<Reader> OpenReader(Source& source) {
  Reader reader(Lib().archive_read_new());
  // All formats and compression filters are enabled, so Validate accepts any archive libarchive
  // can read, not only 7-Zip.
  Lib().archive_read_support_format_all(reader.get());
  Lib().archive_read_support_filter_all(reader.get());
  Lib().archive_read_set_callback_data(reader.get(), &source);
  Lib().archive_read_set_read_callback(reader.get(), ReadSource);
  Lib().archive_read_set_seek_callback(reader.get(), SeekSource);
  Lib().archive_read_set_skip_callback(reader.get(), SkipSource);
  // archive_read_open1 starts reading through the callbacks set above; on failure the Reader frees
  // the handle.
  if (Lib().archive_read_open1(reader.get()) != ARCHIVE_OK) return Fail(ArchiveError(reader.get()));
  return reader;
}

// The normal form of a relative name, or nothing when it is absolute or climbs out.
std::optional<fs::path> InsideName(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return std::nullopt;
  fs::path normal = name.lexically_normal();
  // Normalizing first catches names that climb out midway: "a/../../b" becomes "../b" and is
  // refused, while "./a//b" becomes "a/b".
  if (normal.empty() || *normal.begin() == "..") return std::nullopt;
  return normal;
}

// Whether any folder between `dest` and the entry is a symbolic link (or not a folder).
bool ThroughLink(const fs::path& dest, const fs::path& name) {
  fs::path at = dest;
  // Walks every component but the last, since only the folders are checked: for "a/b/c.txt" it
  // tests dest/a, then dest/a/b.
  for (auto it = name.begin(); std::next(it) != name.end() && it != name.end(); ++it) {
    if (*it == ".") continue;
    at /= *it;
    std::error_code ec;
    auto status = fs::symlink_status(at, ec);
    // Nothing below a missing folder exists yet, so the walk can stop here.
    if (ec) return false;  // missing: the writer reports it
    if (fs::is_symlink(status) || !fs::is_directory(status)) return true;
  }
  return false;
}

mode_t Permission(struct archive_entry* entry, bool folder) {
  // Keeps only the permission bits and drops group and other write: 04775 becomes 0755, while 0020
  // becomes 0 and takes the default below.
  mode_t mode = Lib().archive_entry_perm(entry) & 0777 & ~0022;
  if (mode == 0) mode = folder ? 0755 : 0644;
  return mode;
}

Status WriteFile(struct archive* reader, const fs::path& path, mode_t mode) {
  // O_NOFOLLOW: a link already at the path is not written through.
  utils::FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  // The fchmod below sets the mode again, since open's mode is cut by the umask and is not applied
  // to a file that already exists.
  if (!fd) return Fail(SystemError("", errno));
  ::fchmod(fd.get(), mode);
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // Each block is written at the offset the reader gives for it rather than appended, so a block
    // that starts after a gap lands in its place.
    int r = Lib().archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Fail(ArchiveError(reader));
    if (Status written =
            utils::WriteFullyAt(fd.get(), offset, {static_cast<const char*>(block), size});
        !written)
      return written;
  }
  // Returns the result of closing the descriptor, so an error reported at close fails the entry.
  return fd.Close();
}

Result<std::string> ReadAll(struct archive* reader) {
  std::string content;
  char buffer[4096];
  la_ssize_t n = 0;
  while ((n = Lib().archive_read_data(reader, buffer, sizeof buffer)) > 0)
    content.append(buffer, n);
  // archive_read_data returns 0 at the entry's end and a negative value on error.
  if (n < 0) return Fail(ArchiveError(reader));
  return content;
}

Status ExtractEntry(struct archive* reader, struct archive_entry* entry, const fs::path& dest) {
  const char* raw = Lib().archive_entry_pathname(entry);
  std::string name = raw ? raw : "";
  auto inside = InsideName(name);
  if (!inside) return Fail("archive item (" + name + ") lies outside the destination");
  // Checked before anything is created, so a link made by an earlier entry cannot lead this
  // entry's writes elsewhere.
  if (ThroughLink(dest, *inside))
    return Fail("archive item (" + name + ") lies behind a symbolic link");
  fs::path path = dest / *inside;
  // Archivers may store a folder after its files (libarchive's 7-Zip writer does).
  if (std::error_code ec; !fs::create_directories(path.parent_path(), ec) && ec)
    return Fail(Error(ec.message()).wrap("could not create dir (" + name + ")"));
  switch (Lib().archive_entry_filetype(entry)) {
    case AE_IFDIR: {
      std::error_code ec;
      fs::create_directories(path, ec);
      // create_directories succeeds on an existing link to a folder, so the path is checked again
      // after it.
      if (ec || fs::is_symlink(fs::symlink_status(path)))
        return Fail(Error(ec ? ec.message() : "a symbolic link")
                        .wrap("could not create dir (" + name + ")"));
      // A failure to set the permissions is not reported.
      fs::permissions(path, static_cast<fs::perms>(Permission(entry, true)), ec);
      return {};
    }
    case AE_IFLNK: {
      const char* link = Lib().archive_entry_symlink(entry);
      std::string target = link ? link : "";
      // Some formats keep a link's target as the entry's data rather than in its header.
      if (target.empty()) {
        auto content = ReadAll(reader);
        if (!content) return Wrap(content, "could not copy symlink content (" + name + ")");
        target = *content;
      }
      // The target is resolved from the link's own folder: for "a/l", "../b" gives "b" and is
      // allowed, while "../../x" gives "../x" and is refused.
      fs::path from_dest = inside->parent_path() / target;
      if (fs::path(target).is_absolute() || !InsideName(from_dest))
        return Fail("symbolic link (" + name + ") leads outside the destination");
      std::error_code ec;
      // create_symlink fails when the path exists, so anything already there is removed first.
      fs::remove(path, ec);
      fs::create_symlink(target, path, ec);
      if (ec) return Fail(Error(ec.message()).wrap("could not create symlink (" + name + ")"));
      return {};
    }
    case AE_IFREG: {
      auto written = WriteFile(reader, path, Permission(entry, false));
      if (!written) return Fail(written.error().wrap("could not create file (" + name + ")"));
      return {};
    }
    default:
      return Fail("archive item (" + name + ") is of an unsupported kind");
  }
}

}  // namespace

Status Validate(const fs::path& src) {
  if (Status loaded = Loaded(); !loaded) return loaded;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(src.c_str(), "rb"), &std::fclose);
  if (!file) return Fail(SystemError("could not open archive", errno));
  Source source{.file = file.get()};
  auto reader = OpenReader(source);
  if (!reader) return Fail(reader.error());
  struct archive_entry* entry = nullptr;
  // Only the first header is read. A recognized format with a readable first entry passes; an
  // ARCHIVE_WARN, or an archive with no entries, fails.
  if (Lib().archive_read_next_header(reader->get(), &entry) != ARCHIVE_OK)
    return Fail(ArchiveError(reader->get()));
  return {};
}

Status Extract(const fs::path& src, const fs::path& dest,
               const std::function<void(int64_t)>& on_read) {
  if (Status loaded = Loaded(); !loaded) return loaded;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(src.c_str(), "rb"), &std::fclose);
  if (!file) return Fail(SystemError("could not open archive", errno));
  Source source{.file = file.get(), .on_read = &on_read};
  auto reader = OpenReader(source);
  if (!reader) return Fail(reader.error());
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = Lib().archive_read_next_header(reader->get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    // Unlike Validate, ARCHIVE_WARN lets extraction go on.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return Fail(ArchiveError(reader->get()).wrap("could not read next archive item"));
    // The first failing entry stops the extraction; entries written before it stay in `dest`.
    if (auto extracted = ExtractEntry(reader->get(), entry, dest); !extracted) return extracted;
  }
}

Status Write7z(const fs::path& dest, const std::vector<Entry>& entries, WriteOptions options) {
  if (Status loaded = Loaded(); !loaded) return loaded;
  Writer writer(Lib().archive_write_new());
  Lib().archive_write_set_format_7zip(writer.get());
  // Without `store`, the 7-Zip writer's default compression applies.
  if (options.store && Lib().archive_write_set_format_option(writer.get(), "7zip", "compression",
                                                             "store") != ARCHIVE_OK)
    return Fail(ArchiveError(writer.get()));
  if (Lib().archive_write_open_filename(writer.get(), dest.c_str()) != ARCHIVE_OK)
    return Fail(ArchiveError(writer.get()));
  for (const Entry& item : entries) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(
        Lib().archive_entry_new(), Lib().archive_entry_free);
    Lib().archive_entry_set_pathname(entry.get(), item.name.c_str());
    Lib().archive_entry_set_perm(entry.get(), item.mode);
    switch (item.kind) {
      case Entry::Kind::kFile:
        Lib().archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size goes in the header, and the data written below must match it.
        Lib().archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case Entry::Kind::kFolder:
        Lib().archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Entry::Kind::kSymlink:
        Lib().archive_entry_set_filetype(entry.get(), AE_IFLNK);
        // A link's `content` is its target, written in the header; no data follows it.
        Lib().archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
    }
    if (Lib().archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
      return Fail(ArchiveError(writer.get()));
    if (item.kind == Entry::Kind::kFile && !item.content.empty() &&
        Lib().archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0)
      return Fail(ArchiveError(writer.get()));
  }
  // Closing writes the archive's end, where 7-Zip keeps its index, so a failure there fails the
  // whole write.
  if (Lib().archive_write_close(writer.get()) != ARCHIVE_OK)
    return Fail(ArchiveError(writer.get()));
  return {};
}

}  // namespace pellar::archive
