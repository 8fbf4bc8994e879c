// The core without the window: starts the core runtime and prints the build information.
#include <cstdio>
#include <string>

#include "common/async/runtime.h"
#include "common/build_info.h"

namespace {
// Product, version, support period, and both build information texts.
std::string summary_text() {
  using namespace korvane;
  std::string out;
  out.append(kProductName).append(" ").append(kVersion).append("\n");
  out.append("support_until=").append(build_info::SUPPORT_UNTIL).append("\n");
  out.append(build_info::kManufacturerText).append(build_info::kPublisherText);
  return out;
}
}  // namespace

int main() {
  auto rt = korvane::async::core_runtime();
  if (!rt) {
    std::fprintf(stderr, "korvane-core: the core runtime could not start (%s)\n", rt.error().key.c_str());
    return 1;
  }
  const std::string text = summary_text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
