#pragma once
// libcurl, loaded by the first request (lib/dynlib): with its TLS, Kerberos, LDAP, SSH and
// RTMP libraries it is half of what the loader would otherwise map before main, also for
// "pellar -version". Nobody calls libcurl but through this table.

// The type checks of curl.h are macros over the function names, which a table's calls
// through pointers cannot take.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "lib/dynlib/library.h"

namespace pellar::curl {

#define PELLAR_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup)           \
  X(curl_easy_getinfo)           \
  X(curl_easy_init)              \
  X(curl_easy_reset)             \
  X(curl_easy_setopt)            \
  X(curl_easy_strerror)          \
  X(curl_global_init)            \
  X(curl_multi_add_handle)       \
  X(curl_multi_cleanup)          \
  X(curl_multi_info_read)        \
  X(curl_multi_init)             \
  X(curl_multi_perform)          \
  X(curl_multi_poll)             \
  X(curl_multi_remove_handle)    \
  X(curl_slist_append)           \
  X(curl_slist_free_all)         \
  X(curl_version_info)

struct Library {
  static constexpr const char* kFile = "libcurl.so.4";
  PELLAR_DYNLIB_FUNCTIONS(PELLAR_CURL_FUNCTIONS)
};

}  // namespace pellar::curl
