#pragma once
// What a screen reader reads of the programs on the World's session bus: the
// accessibility bus (at-spi-bus-launcher, our child, with its registry) and
// a reader that walks the tree of every registered application through
// AT-SPI's own D-Bus interfaces, as an assistive program does.
//
//   AccessibilityBus a11y(World::get().bus());
//   ASSERT_TRUE(a11y.wait_ready(30s)) << a11y.log();
//   Program p(World::get(), "a11y", {.env = a11y.program_env()});
//   auto nodes = a11y.read();  // every node: role name, name, description
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"

namespace korvane::acceptance {

struct AccessibleNode {
  std::string role;  // AT-SPI's role name ("terminal", "push button", ...)
  std::string name;
  std::string description;
  int depth = 0;     // 0: an application
};

class AccessibilityBus {
public:
  static bool available();  // at-spi-bus-launcher and the registry daemon
  explicit AccessibilityBus(const testsupport::DbusSession& session);
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // Whether the accessibility bus answers on the session bus within `timeout`.
  bool wait_ready(std::chrono::milliseconds timeout);
  // What a program needs to put its tree on the bus whatever the desktop's setting.
  std::vector<std::string> program_env() const;
  // Every node of every registered application, depth first (bounded); the
  // failure's words when the bus cannot be read.
  std::expected<std::vector<AccessibleNode>, std::string> read() const;
  std::string log() const;

private:
  std::string session_address_;
  testsupport::TempDir dir_{"kv-a11y"};
  testsupport::Process launcher_;
};

}  // namespace korvane::acceptance
