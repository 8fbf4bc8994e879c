#pragma once
// What the program entry hands to the UI launch.
#include <memory>
#include <optional>
#include <string>

#include "desktop/entry/environment.h"
#include "desktop/i18n/text.h"
#include "desktop/instance/socket.h"

namespace korvane::desktop::shell {

struct LaunchInput {
  std::unique_ptr<instance::Listener> instance_server;
  std::optional<entry::StartConfig> start_config;
  std::optional<std::string> link;
  i18n::Language language = i18n::Language::English;
  bool instance_unresponsive = false;
  bool local_requested = false;
};

}  // namespace korvane::desktop::shell
