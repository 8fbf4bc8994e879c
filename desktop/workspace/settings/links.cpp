/*
 * Turns a link text into one action of the window and reports how it went. The text is parsed
 * first, so a malformed link is invalid even while a dialog is open; only then does an open dialog
 * or a running wait drop it. What remains is sent on by its type: to a tab, to one of the two
 * callbacks, to the settings or to the Files page.
 */
#include "desktop/workspace/settings/links.h"

#include <type_traits>
#include <variant>

#include "core/deep_link.h"
#include "desktop/workspace/settings/settings_frame.h"

namespace korvane::desktop::workspace::settings {

LinkOutcome follow_link(LinkWindow window, std::string_view text, const LinkTargets& targets) {
  auto parsed = deep_link::parse_url(text);
  if (!parsed) return LinkOutcome::invalid;
  // Not replayed later: the user is answering something else now.
  if (window.get<ModalSlot>().dialog() || window.get<WaitLayer>().wait_count() != 0) return LinkOutcome::dropped;
  // An unset callback gives the same outcome as a host that was not found.
  auto host = [&](const std::string& id) {
    return targets.open_host && targets.open_host(id) ? LinkOutcome::followed : LinkOutcome::no_target;
  };
  return std::visit(
      [&](const auto& l) -> LinkOutcome {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, deep_link::TerminalLink>) {
          for (std::size_t i = 0; i < window.get<TabsSummary>().tabs().size(); ++i)
            if (window.get<TabsSummary>().tabs()[i].session_id == l.id) {
              window.get<TabsSummary>().activate_tab(int(i));
              return LinkOutcome::followed;
            }
          return LinkOutcome::no_target;
        } else if constexpr (std::is_same_v<T, deep_link::HostLink>) {
          return host(l.id);
        } else if constexpr (std::is_same_v<T, deep_link::SessionLink>) {
          // Without a session callback the link falls back to opening its host. With one the
          // outcome is `followed` whatever the callback meets, as it returns nothing.
          if (!targets.open_session) return host(l.host);
          targets.open_session(l.host, l.key);
          return LinkOutcome::followed;
        } else if constexpr (std::is_same_v<T, deep_link::SessionPathLink>) {
          // The session's host: its sessions are reached from there.
          return host(l.host);
        } else if constexpr (std::is_same_v<T, deep_link::SyncSettingsLink>) {
          window.get<Navigation>().open_settings(int(SettingsSection::SyncAndDevices));
          return LinkOutcome::followed;
        } else {
          // A transfer: the Files page, where the transfers are listed.
          window.get<Navigation>().show_files(false);
          return LinkOutcome::followed;
        }
      },
      parsed->link);
}

}  // namespace korvane::desktop::workspace::settings
