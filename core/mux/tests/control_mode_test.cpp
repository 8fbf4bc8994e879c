/*
 * Runs control_mode_allowed over a table of inputs, where a row mostly sets just the fields it is
 * about and leaves the rest at defaults that allow control mode.
 */
#include "core/mux/control_mode.h"

#include <gtest/gtest.h>

namespace korvane::core::multiplexer {
namespace {

TEST(ControlModeTest, TheSwitchTheDeviceTheVersionAndTheHostsChoiceDecideInTurn) {
  struct Case {
    const char* what;
    ControlModeInputs in;
    bool allowed;
  };
  // The limit lies between 3.1c and 3.2: a letter does not lift 3.1 over it, and "next-3.6" is
  // allowed. The row with all four values is positional and depends on the order of the fields.
  const Case cases[] = {
      {"nothing known", {}, true},
      {"switched off", {.switched_off = true}, false},
      {"switched off, good version, host wants it", {true, true, "3.3a", true}, false},
      {"device cannot", {.device_capable = false}, false},
      {"3.1", {.version = "3.1"}, false},
      {"3.1c", {.version = "3.1c"}, false},
      {"2.9a", {.version = "2.9a"}, false},
      {"3.2", {.version = "3.2"}, true},
      {"3.3a", {.version = "3.3a"}, true},
      {"next-3.6", {.version = "next-3.6"}, true},
      {"4.0", {.version = "4.0"}, true},
      {"unreadable does not block", {.version = "master"}, true},
      {"empty does not block", {.version = ""}, true},
      {"3.1 before the host's yes", {.version = "3.1", .host_choice = true}, false},
      {"host says no", {.version = "3.3a", .host_choice = false}, false},
      {"host says yes", {.host_choice = true}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(control_mode_allowed(c.in), c.allowed) << c.what;
}

}  // namespace
}  // namespace korvane::core::multiplexer
