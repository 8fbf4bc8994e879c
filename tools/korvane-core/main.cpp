// The core without the window: starts the core runtime and prints the build information.
#include <cstdio>
#include <string>

#include "common/async/runtime.h"
#include "common/build_info.h"

int main() {
  auto rt = korvane::async::core_runtime();
  if (!rt) {
    std::fprintf(stderr, "korvane-core: the core runtime could not start (%s)\n", rt.error().key.c_str());
    return 1;
  }
  const std::string text = korvane::build_info::summary_text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
