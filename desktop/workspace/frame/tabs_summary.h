#pragma once
// The tabs as the pages read them: which there are, which is in front, the
// saved host behind one, and the keyboard's way back to the active terminal.
#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "common/record_id.h"
#include "common/result.h"
#include "desktop/workspace/frame/frame_types.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace {

class TerminalTabs;

class TabsSummary : public virtual WindowBase {
public:
  virtual std::vector<SessionTab>& tabs() = 0;
  virtual std::optional<std::size_t> active_tab() const = 0;
  virtual void activate_tab(int index) = 0;
  // The saved host of a tab's session; none for a local shell or no such tab.
  virtual std::optional<RecordId> host_of_tab(std::uint64_t tab_key) const = 0;
  virtual void focus_active_terminal() = 0;
  // Whether a terminal may hold the keyboard: nothing else owns it now.
  virtual bool terminal_may_take_keys() const = 0;
  // A question of a host's dial was refused by the user.
  virtual void attempt_refused(const RecordId& host) = 0;

  // What the terminals page does with the tabs it keeps.
  virtual TerminalTabs& terminals() = 0;
  // A tab's title as the strip shows it (a rename wins over the session's own).
  virtual std::string shown_title(const SessionTab& t) const = 0;
  virtual SessionTab& add_tab(std::string session_id, std::string title, TabEntry entry = {}) = 0;
  virtual void close_tab(std::uint64_t tab_key) = 0;
  // A saved host's session has its tab (its start-up snippet runs then), or its
  // connection failed or was given up.
  virtual void host_session_opened(const RecordId& host, const std::string& session_id) = 0;
  // A further shell on a connection that has its tab (a split, "Open terminal
  // here"): what follows the host's shells hears of it, its start-up snippet does not run.
  virtual void host_terminal_opened(const RecordId& host, const std::string& session_id) = 0;
  virtual void host_session_failed(const RecordId& host) = 0;
  // A saved host's connection serves a session picked on connect (tmux, herdr)
  // instead of a shell tab: the multiplexer manager looks at the host on it.
  virtual void host_connection_opened(const RecordId& host, const std::string& session_id) = 0;
  // Who opens local shells: a new tab, and one in a folder for the restore (the
  // session's id); empty ones leave the window without.
  virtual void set_local_shells(std::function<void()> open,
                                std::function<Result<std::string>(std::optional<std::string>)> open_in) = 0;

protected:
  ~TabsSummary() = default;
};

}  // namespace korvane::desktop::workspace
