/*
 * Keeps one entry per tab session and answers questions about a session key by walking those
 * entries in tab order.
 */
#include "core/mux/shown_panes.h"

namespace korvane::core::multiplexer {

bool ShownPanes::bind(const std::string& tab_session, std::optional<std::pair<std::string, std::string>> key_pane) {
  if (!key_pane) return by_tab_.erase(tab_session) > 0;
  auto& s = by_tab_[tab_session];
  if (s.key == key_pane->first && s.pane == key_pane->second) return false;
  // A last used pane belongs to its session: it goes when the tab moves to another key and stays
  // when only the bound pane changes.
  if (s.key != key_pane->first) s.recent.reset();
  s.key = std::move(key_pane->first);
  s.pane = std::move(key_pane->second);
  return true;
}

bool ShownPanes::recent(const std::string& tab_session, std::optional<std::string> pane) {
  auto it = by_tab_.find(tab_session);
  // An unbound tab is ignored; no entry is made for it.
  if (it == by_tab_.end() || it->second.recent == pane) return false;
  it->second.recent = std::move(pane);
  return true;
}

bool ShownPanes::shows(const std::string& key) const {
  for (const auto& [tab, s] : by_tab_)
    if (s.key == key) return true;
  return false;
}

std::optional<std::string> ShownPanes::recent_pane(const std::string& key) const {
  // With two tabs on one session, the first in map order answers.
  for (const auto& [tab, s] : by_tab_)
    if (s.key == key) return s.recent ? s.recent : std::optional(s.pane);
  return std::nullopt;
}

}  // namespace korvane::core::multiplexer
