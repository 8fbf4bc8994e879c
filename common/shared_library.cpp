/*
 * Loads a library at run time and looks up its symbols by name.
 */
#include "common/shared_library.h"

#include <dlfcn.h>

namespace korvane {

Expected<SharedLibrary, CodedError> SharedLibrary::open(const std::string& soname) {
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  void* h = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::unexpected(CodedError::core(ErrorCode::unsupported));
  return SharedLibrary(h);
}

void* SharedLibrary::find(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace korvane
