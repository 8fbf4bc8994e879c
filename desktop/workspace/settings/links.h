#pragma once
// Following a "korvane://" link in the workspace: a terminal's tab, a host, the
// sync settings, the Files page for a transfer, a multiplexer session's host.
// A link that comes while a dialog is open or a wait runs is dropped; one whose
// target is gone changes nothing.
#include <functional>
#include <string>
#include <string_view>

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::workspace::settings {

struct LinkTargets {
  // Opens a saved host (its record identifier in the canonical form); false
  // when the host list has no such host.
  std::function<bool(const std::string& host_id)> open_host;
};

enum class LinkOutcome { followed, dropped, no_target, invalid };
LinkOutcome follow_link(Workspace& ws, std::string_view text, const LinkTargets& targets);

}  // namespace korvane::desktop::workspace::settings
