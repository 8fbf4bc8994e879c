#pragma once
// A library opened while the program runs rather than by the loader at start,
// for code that only some runs need. It stays loaded until exit: unloading a
// library that holds threads or TLS state is not safe.
#include <string>

#include "common/coded_error.h"
#include "common/result.h"

namespace korvane {

class SharedLibrary {
public:
  // "core.unsupported" when the library is not installed or does not load.
  static Expected<SharedLibrary, CodedError> open(const std::string& soname);

  // Sets `slot` to the named function; false when the library lacks it.
  template <class F>
  bool bind(const char* name, F& slot) const {
    void* sym = find(name);
    slot = reinterpret_cast<F>(sym);
    return sym != nullptr;
  }

private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* find(const char* name) const;
  void* handle_;
};

}  // namespace korvane
