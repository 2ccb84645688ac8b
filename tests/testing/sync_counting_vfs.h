/*
 * Replaces the process's default SQLite VFS with a copy that differs only in xOpen, so every file
 * opened through it gets a small header in front of the base VFS's own file. The header's methods
 * are kMethods, whose functions each forward to the base file; Sync also bumps an atomic count
 * first. SQLite's callbacks carry no object, so they reach the counter through the static
 * instance_ pointer, set by the constructor and cleared by the destructor. The destructor makes
 * the base the default again before it unregisters the copy.
 */
#pragma once
// Counts the syncs SQLite asks of the file system, of every file any connection opens while it
// is in scope: it stands as the default VFS over the one that was, and passes every call on.
// One at a time in a process.
//
//   testing::SyncCountingVfs syncs;
//   auto db = sqlite::Database::Open(path);
//   EXPECT_EQ(syncs.count(), 0);

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace pellar::testing {

class SyncCountingVfs {
 public:
  SyncCountingVfs() : base_(sqlite3_vfs_find(nullptr)) {
    // A second counter would overwrite instance_, which every static callback reads; throwing here
    // leaves the first one registered and untouched.
    if (!base_ || instance_) throw std::logic_error("no default VFS, or one counter already");
    instance_ = this;
    // Copying the whole base struct keeps its iVersion and all its other methods, so only xOpen
    // differs from the base.
    vfs_ = *base_;
    vfs_.zName = "pellar-sync-counting";
    // SQLite allocates szOsFile bytes for each open file; adding the header leaves the base file's
    // space right after it, e.g. a base asking 120 bytes gets 128 with a one-pointer header on a
    // 64-bit build.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    // The base still sees its own app data, since Open passes base_, not this copy, to the base
    // xOpen.
    vfs_.pAppData = nullptr;
    vfs_.xOpen = Open;
    // makeDflt=1 makes this copy the VFS for connections that name none, until the destructor.
    if (sqlite3_vfs_register(&vfs_, /*makeDflt=*/1) != SQLITE_OK)
      throw std::runtime_error("could not register the counting VFS");
  }
  ~SyncCountingVfs() {
    // Restoring the base first means SQLite has a registered default at every moment.
    sqlite3_vfs_register(base_, 1);
    sqlite3_vfs_unregister(&vfs_);
    instance_ = nullptr;
  }
  SyncCountingVfs(const SyncCountingVfs&) = delete;
  SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

  // The total over all files and threads since construction; it is never reset.
  int count() const { return syncs_.load(); }

 private:
  // The base VFS's own file follows this header in the space SQLite gives.
  struct File {
    // Must stay the first member: SQLite reads pMethods from the start of the block, and Of casts
    // that block straight to File.
    sqlite3_file header;
    // this + 1 is the first byte past the header, the space szOsFile reserved for the base file.
    sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
    File* f = Of(file);
    // Only the header is zeroed, so its pMethods stays null unless the base open sets its own
    // below.
    std::memset(f, 0, sizeof(File));
    // The base opens into the space after the header and may report the flags it used through out.
    int rc = instance_->base_->xOpen(instance_->base_, name, f->base(), flags, out);
    // SQLite calls xClose only when xOpen set the methods, also after a failure.
    if (f->base()->pMethods) f->header.pMethods = &kMethods;
    return rc;
  }

  // These forwarders pass each call to the base file's own method unchanged; only Sync adds to the
  // count.
  static int Close(sqlite3_file* f) { return Of(f)->base()->pMethods->xClose(Of(f)->base()); }
  static int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
    return Of(f)->base()->pMethods->xRead(Of(f)->base(), out, n, at);
  }
  static int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    return Of(f)->base()->pMethods->xWrite(Of(f)->base(), data, n, at);
  }
  static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Of(f)->base()->pMethods->xTruncate(Of(f)->base(), size);
  }
  static int Sync(sqlite3_file* f, int flags) {
    // Counted before forwarding, so a sync the base then fails still counts.
    ++instance_->syncs_;
    return Of(f)->base()->pMethods->xSync(Of(f)->base(), flags);
  }
  static int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Of(f)->base()->pMethods->xFileSize(Of(f)->base(), size);
  }
  static int Lock(sqlite3_file* f, int level) {
    return Of(f)->base()->pMethods->xLock(Of(f)->base(), level);
  }
  static int Unlock(sqlite3_file* f, int level) {
    return Of(f)->base()->pMethods->xUnlock(Of(f)->base(), level);
  }
  static int CheckReservedLock(sqlite3_file* f, int* out) {
    return Of(f)->base()->pMethods->xCheckReservedLock(Of(f)->base(), out);
  }
  static int FileControl(sqlite3_file* f, int op, void* arg) {
    return Of(f)->base()->pMethods->xFileControl(Of(f)->base(), op, arg);
  }
  static int SectorSize(sqlite3_file* f) {
    return Of(f)->base()->pMethods->xSectorSize(Of(f)->base());
  }
  static int DeviceCharacteristics(sqlite3_file* f) {
    return Of(f)->base()->pMethods->xDeviceCharacteristics(Of(f)->base());
  }
  static int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Of(f)->base()->pMethods->xShmMap(Of(f)->base(), region, size, extend, out);
  }
  static int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Of(f)->base()->pMethods->xShmLock(Of(f)->base(), offset, n, flags);
  }
  static void ShmBarrier(sqlite3_file* f) { Of(f)->base()->pMethods->xShmBarrier(Of(f)->base()); }
  static int ShmUnmap(sqlite3_file* f, int delete_flag) {
    return Of(f)->base()->pMethods->xShmUnmap(Of(f)->base(), delete_flag);
  }

  // Version 2: no memory-mapped reads (xFetch), so SQLite reads through xRead.
  static constexpr sqlite3_io_methods kMethods = {2,
                                                  Close,
                                                  Read,
                                                  Write,
                                                  Truncate,
                                                  Sync,
                                                  FileSize,
                                                  Lock,
                                                  Unlock,
                                                  CheckReservedLock,
                                                  FileControl,
                                                  SectorSize,
                                                  DeviceCharacteristics,
                                                  ShmMap,
                                                  ShmLock,
                                                  ShmBarrier,
                                                  ShmUnmap,
                                                  nullptr,
                                                  nullptr};

  // Static because SQLite hands the callbacks only its own file and VFS pointers.
  static inline SyncCountingVfs* instance_ = nullptr;
  // The default VFS at construction time, which the destructor makes the default again.
  sqlite3_vfs* base_;
  // SQLite keeps a pointer to this registered copy, so the object must stay put; copying is
  // deleted and no move is declared.
  sqlite3_vfs vfs_{};
  // Atomic because connections on several threads may sync at once.
  std::atomic<int> syncs_{0};
};

}  // namespace pellar::testing
