#pragma once
// Which multiplexer sessions this client shows in its tabs, as the hub binds
// them (a tab's session to a pane of a session key), and the pane each tab
// used last. Not locked: the manager holds it under its lock.
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace korvane::core::multiplexer {

class ShownPanes {
public:
  // The tab's session shows `pane` of the session `key` now; none: nothing any more.
  // Whether anything changed.
  bool bind(const std::string& tab_session, std::optional<std::pair<std::string, std::string>> key_pane);
  // The pane the tab's session used last; none: none known.
  bool recent(const std::string& tab_session, std::optional<std::string> pane);
  // Whether a tab of this client shows the session.
  bool shows(const std::string& key) const;
  // The pane of the session a tab here used last (the bound pane before any
  // was used).
  std::optional<std::string> recent_pane(const std::string& key) const;

private:
  struct Shown {
    std::string key, pane;
    std::optional<std::string> recent;
  };
  std::map<std::string, Shown> by_tab_;
};

}  // namespace korvane::core::multiplexer
