// Preloaded into a program to make shared libraries missing for it: dlopen of a file named in
// PELLAR_REFUSED_LIBRARIES (names separated by ':') fails as the loader fails for a library that
// is not installed, and dlerror says so in the loader's words. Everything else is loaded as usual.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static __thread char refused_error[512];
static __thread int refused_pending;

static int Refused(const char* file) {
  const char* list = getenv("PELLAR_REFUSED_LIBRARIES");
  if (!file || !list) return 0;
  const size_t length = strlen(file);
  for (const char* name = list; *name;) {
    const char* end = strchr(name, ':');
    const size_t n = end ? (size_t)(end - name) : strlen(name);
    if (n == length && strncmp(name, file, n) == 0) return 1;
    if (!end) break;
    name = end + 1;
  }
  return 0;
}

void* dlopen(const char* file, int mode) {
  if (Refused(file)) {
    snprintf(refused_error, sizeof refused_error,
             "%s: cannot open shared object file: No such file or directory", file);
    refused_pending = 1;
    return NULL;
  }
  void* (*real)(const char*, int);
  *(void**)&real = dlsym(RTLD_NEXT, "dlopen");  // as POSIX has it: no cast to a function
  return real(file, mode);
}

char* dlerror(void) {
  char* (*real)(void);
  *(void**)&real = dlsym(RTLD_NEXT, "dlerror");
  if (refused_pending) {
    refused_pending = 0;
    real();  // as the loader does, a read clears the error
    return refused_error;
  }
  return real();
}
