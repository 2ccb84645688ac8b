#pragma once
// Shared libraries loaded on first use instead of at start. FFmpeg alone brings 134 others
// that the dynamic loader would otherwise map and relocate before main, whether or not the
// run plays, measures or thumbnails anything. A wrapper lists the functions it calls once;
// the list declares a table of pointers, each typed as the library's header declares the
// function, bound on the first call that needs the table and kept for the process.
//
//   #define PELLAR_Z_FUNCTIONS(X) X(zlibVersion) X(crc32)
//   struct Z {
//     static constexpr const char* kFile = "libz.so.1";
//     PELLAR_DYNLIB_FUNCTIONS(PELLAR_Z_FUNCTIONS)
//   };
//
//   auto z = dynlib::Loaded<Z>();              // loads libz.so.1 on the first call
//   if (!z) return std::unexpected(z.error());
//   (*z)->crc32(0, data, size);
//
// Where an earlier step of the same use has loaded the table, dynlib::Bound<Z>() gives it as a
// reference; reached with a table that failed to load, it ends the process with the load's
// error, never calling through a null pointer.
//
// A use that needs two libraries joins their tables (`struct Both : dynlib::Joined<A, B> {};`)
// and loads them together, each library still once for the process: dynlib::Loaded<Both>().
//
// Errors name the library's file first; a failed load is also logged once:
//   could not load libz.so.1: cannot open shared object file: No such file or directory
//   could not load libz.so.1: no function crc32

#include <memory>
#include <string>

#include "lib/errors/error.h"
#include "lib/utils/process_instance.h"

namespace pellar::dynlib {

// One shared library, mapped by dlopen with its symbols bound as they are first called (eager
// binding doubled FFmpeg's first load), and never unmapped: libraries such as FFmpeg and
// PulseAudio keep threads and exit handlers of their own.
class Library {
 public:
  // Found by its file name ("libavformat.so.59") as the dynamic loader finds a needed library.
  static Result<Library> Open(const char* file);

  // The address of the function `name`.
  Result<void*> Find(const char* name) const;

 private:
  Library(void* handle, const char* file) : handle_(handle), file_(file) {}

  void* handle_;
  std::string file_;
};

// Inside a table's struct: a pointer named after each function X-listed by LIST, of the type
// the function's header gives it, and Bind, which finds them all in a library.
#define PELLAR_DYNLIB_FUNCTIONS(LIST)                               \
  LIST(PELLAR_DYNLIB_POINTER)                                       \
  ::pellar::Status Bind(const ::pellar::dynlib::Library& library) { \
    LIST(PELLAR_DYNLIB_BIND)                                        \
    return {};                                                      \
  }
#define PELLAR_DYNLIB_POINTER(name) decltype(&::name) name = nullptr;
#define PELLAR_DYNLIB_BIND(name)                \
  if (auto found = library.Find(#name); !found) \
    return std::unexpected(found.error());      \
  else                                          \
    name = reinterpret_cast<decltype(name)>(*found);

// `Table` bound to the library `file`, whatever Table::kFile says (tests name another).
template <class Table>
Result<Table> Load(const char* file) {
  auto library = Library::Open(file);
  if (!library) return std::unexpected(library.error());
  Table table;
  if (auto bound = table.Bind(*library); !bound) return std::unexpected(bound.error());
  return table;
}

template <class Table>
Result<const Table*> Loaded();

// The tables one use needs, as one table: `struct Both : dynlib::Joined<A, B> {};` has the
// members of A and of B. Each part is loaded once for the process, whichever joined table
// needs it first.
template <class... Tables>
struct Joined : Tables... {
  // Whole is the struct deriving from this one.
  template <class Whole>
  static Result<std::unique_ptr<Whole>> Make() {
    auto whole = std::make_unique<Whole>();
    Error failure;
    auto take = [&]<class Part>(Part& part) {
      auto shared = Loaded<Part>();
      if (!shared) {
        failure = shared.error();
        return false;
      }
      part = **shared;
      return true;
    };
    if (!(take(static_cast<Tables&>(*whole)) && ...)) return std::unexpected(failure);
    return whole;
  }
};

// Logs a library's failed load; gives the error back.
Error Reported(Error error);
// Ends the process: a table that failed to load with `error` was used as loaded.
[[noreturn]] void UsedUnloaded(const Error& error);

// The process's one `Table`, loaded on the first call (from Table::kFile, or for a Joined
// table, part by part); every later call answers the same table or the same error. A library
// that fails to load is logged once, named, whichever table needs it first.
template <class Table>
Result<const Table*> Loaded() {
  static constinit utils::ProcessInstance<Table> instance;
  auto table = instance.Make([]() -> Result<std::unique_ptr<Table>> {
    if constexpr (requires { Table::template Make<Table>(); }) {
      return Table::template Make<Table>();
    } else {
      auto loaded = Load<Table>(Table::kFile);
      if (!loaded) return std::unexpected(Reported(loaded.error()));
      return std::make_unique<Table>(*loaded);
    }
  });
  if (!table) return std::unexpected(table.error());
  return *table;
}

// The process's one `Table`, for a use that has loaded it (Loaded<Table>() succeeded before).
template <class Table>
const Table& Bound() {
  auto table = Loaded<Table>();
  if (!table) UsedUnloaded(table.error());
  return **table;
}

}  // namespace pellar::dynlib
