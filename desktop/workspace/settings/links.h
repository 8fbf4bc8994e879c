#pragma once
// Following a "korvane://" link in the workspace: a terminal's tab, a host, the
// sync settings, the Files page for a transfer, a multiplexer session.
// A link that comes while a dialog is open or a wait runs is dropped; one whose
// target is gone changes nothing.
#include <functional>
#include <string>
#include <string_view>

#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::settings {

struct LinkTargets {
  // Opens a saved host (its record identifier in the canonical form); false
  // when the host list has no such host.
  std::function<bool(const std::string& host_id)> open_host;
  // Shows a multiplexer session of a host ("session/v1?host=…&key=…") on the
  // Sessions page, which tells when the host or the session is not known.
  std::function<void(const std::string& host, const std::string& key)> open_session;
};

enum class LinkOutcome { followed, dropped, no_target, invalid };
using LinkWindow = WindowParts<ModalSlot, WaitLayer, TabsSummary, Navigation>;
LinkOutcome follow_link(LinkWindow window, std::string_view text, const LinkTargets& targets);

}  // namespace korvane::desktop::workspace::settings
