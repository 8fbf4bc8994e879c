#include "common/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace korvane::curl {

namespace {

// The soname the headers belong to.
constexpr const char* kSoname = "libcurl.so.4";

template <class F>
bool bind(void* lib, const char* name, F& slot) {
  void* sym = ::dlsym(lib, name);
  slot = reinterpret_cast<F>(sym);
  return sym != nullptr;
}

const Api* open_library() {
  void* lib = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static Api a{};
  CURLcode (*global_init)(long) = nullptr;
  const bool all = bind(lib, "curl_global_init", global_init) && bind(lib, "curl_easy_init", a.easy_init) &&
                   bind(lib, "curl_easy_cleanup", a.easy_cleanup) && bind(lib, "curl_easy_reset", a.easy_reset) &&
                   bind(lib, "curl_easy_setopt", a.easy_setopt) && bind(lib, "curl_easy_perform", a.easy_perform) &&
                   bind(lib, "curl_easy_getinfo", a.easy_getinfo) &&
                   bind(lib, "curl_slist_append", a.slist_append) &&
                   bind(lib, "curl_slist_free_all", a.slist_free_all) && bind(lib, "curl_url", a.url) &&
                   bind(lib, "curl_url_cleanup", a.url_cleanup) && bind(lib, "curl_url_set", a.url_set);
  // A library without these functions is not one to call; it stays loaded,
  // as unloading a library with TLS state is not safe.
  if (!all || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &a;
}

}  // namespace

Expected<const Api*, CodedError> api() {
  static std::once_flag once;
  static const Api* found = nullptr;
  std::call_once(once, [] { found = open_library(); });
  if (!found) return std::unexpected(CodedError::core(ErrorCode::unsupported));
  return found;
}

}  // namespace korvane::curl
