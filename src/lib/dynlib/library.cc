/*
 * Opens shared libraries with dlopen and finds their functions with dlsym, giving errors that name
 * the file first; it also logs a failed load and ends the process when a table that failed to load
 * is used.
 */
#include "lib/dynlib/library.h"

#include <dlfcn.h>

#include <string_view>

#include "lib/log/log.h"

namespace pellar::dynlib {

Result<Library> Library::Open(const char* file) {
  void* handle = ::dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    std::string_view reason = error ? error : "unknown error";
    // The loader's text starts with the name it was given; say it once.
    const std::string_view named = file;
    // "libz.so.1: cannot open ..." becomes "cannot open ...", so the message names the file once.
    if (reason.starts_with(named) && reason.substr(named.size()).starts_with(": "))
      reason.remove_prefix(named.size() + 2);
    return Fail(std::string("could not load ") + file + ": " + std::string(reason));
  }
  return Library(handle, file);
}

Result<void*> Library::Find(const char* name) const {
  if (void* address = ::dlsym(handle_, name)) return address;
  return Fail("could not load " + file_ + ": no function " + name);
}

Error Reported(Error error) {
  log::Warn(error.message());
  return error;
}

void UsedUnloaded(const Error& error) {
  log::Fatal("a library that failed to load was used", {{"error", error}});
}

}  // namespace pellar::dynlib
