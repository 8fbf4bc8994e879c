/*
 * Loads libcurl at run time and hands out one process-wide table of its functions, so a system
 * without the library gets an error from api() instead of failing to start.
 */
#include "common/curl_library.h"

#include <mutex>

#include "common/shared_library.h"

namespace korvane::curl {

namespace {

const Api* open_library() {
  // The soname the headers belong to.
  auto lib = SharedLibrary::open("libcurl.so.4");
  if (!lib) return nullptr;
  // Static so that the returned address stays valid. A partly filled table never escapes, since
  // failure returns null.
  static Api a{};
  CURLcode (*global_init)(long) = nullptr;
  const bool all = lib->bind("curl_global_init", global_init) && lib->bind("curl_easy_init", a.easy_init) &&
                   lib->bind("curl_easy_cleanup", a.easy_cleanup) && lib->bind("curl_easy_reset", a.easy_reset) &&
                   lib->bind("curl_easy_setopt", a.easy_setopt) && lib->bind("curl_easy_perform", a.easy_perform) &&
                   lib->bind("curl_easy_getinfo", a.easy_getinfo) &&
                   lib->bind("curl_slist_append", a.slist_append) &&
                   lib->bind("curl_slist_free_all", a.slist_free_all) && lib->bind("curl_url", a.url) &&
                   lib->bind("curl_url_cleanup", a.url_cleanup) && lib->bind("curl_url_set", a.url_set);
  // Testing all first keeps a null global_init from being called.
  if (!all || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &a;
}

}  // namespace

Expected<const Api*, CodedError> api() {
  static std::once_flag once;
  static const Api* found = nullptr;
  // Concurrent first callers wait here. Failure is remembered too, so later calls do not retry.
  std::call_once(once, [] { found = open_library(); });
  if (!found) return std::unexpected(CodedError::core(ErrorCode::unsupported));
  return found;
}

}  // namespace korvane::curl
