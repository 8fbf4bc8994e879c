#include "desktop/bridge/core_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace korvane::desktop::bridge {
namespace {
std::optional<CoreBridge>& slot() {
  static std::optional<CoreBridge> bridge;
  return bridge;
}
}  // namespace

CoreBridge& CoreBridge::global() {
  auto& b = slot();
  if (!b) {
    std::fprintf(stderr, "no state of type %s exists\n", "korvane_desktop::bridge::CoreBridge");
    std::abort();
  }
  return *b;
}

bool CoreBridge::installed() { return slot().has_value(); }

void CoreBridge::install(CoreBridge bridge) {
  auto& b = slot();
  b.reset();
  b.emplace(std::move(bridge));
}

void CoreBridge::uninstall() { slot().reset(); }

}  // namespace korvane::desktop::bridge
