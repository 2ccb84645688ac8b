#pragma once
// libarchive, loaded when an archive is first checked, extracted or written (lib/dynlib):
// only the updater needs it, and with it the loader would map libxml2, ICU and the
// compression libraries into every start. Nobody calls libarchive but through this table.

#include <archive.h>
#include <archive_entry.h>

#include "lib/dynlib/library.h"

namespace pellar::archive {

#define PELLAR_ARCHIVE_FUNCTIONS(X)  \
  X(archive_entry_filetype)          \
  X(archive_entry_free)              \
  X(archive_entry_new)               \
  X(archive_entry_pathname)          \
  X(archive_entry_perm)              \
  X(archive_entry_set_filetype)      \
  X(archive_entry_set_pathname)      \
  X(archive_entry_set_perm)          \
  X(archive_entry_set_size)          \
  X(archive_entry_set_symlink)       \
  X(archive_entry_symlink)           \
  X(archive_error_string)            \
  X(archive_read_data)               \
  X(archive_read_data_block)         \
  X(archive_read_free)               \
  X(archive_read_new)                \
  X(archive_read_next_header)        \
  X(archive_read_open1)              \
  X(archive_read_set_callback_data)  \
  X(archive_read_set_read_callback)  \
  X(archive_read_set_seek_callback)  \
  X(archive_read_set_skip_callback)  \
  X(archive_read_support_filter_all) \
  X(archive_read_support_format_all) \
  X(archive_write_close)             \
  X(archive_write_data)              \
  X(archive_write_free)              \
  X(archive_write_header)            \
  X(archive_write_new)               \
  X(archive_write_open_filename)     \
  X(archive_write_set_format_7zip)   \
  X(archive_write_set_format_option)

struct Library {
  // The file name has kept its number through every 3.x release.
  static constexpr const char* kFile = "libarchive.so.13";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_ARCHIVE_FUNCTIONS)
};

}  // namespace pellar::archive
