// The split of the shown tab (its members, broadcast input, moving between
// panes), the find bar, and the recovery banner's two buttons.
#include <algorithm>

#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

void TerminalTabs::split_active_tab(int axis) {
  auto a = tab_summary_.active_tab();
  if (!a || *a >= tab_summary_.tabs().size()) return;
  std::vector<std::uint64_t> keys;
  for (const auto& t : tab_summary_.tabs()) keys.push_back(t.tab_key);
  // Axis 1 stacks the panes, any other value puts them side by side. A shown tab outside the
  // current split starts a new one, which replaces the old.
  auto step = split_walk(keys, tab_summary_.tabs()[*a].tab_key, split_, axis == 1 ? SplitAxis::down : SplitAxis::right);
  // restore_split_member rebuilds split_ once this list holds two tabs, so an entry left here
  // could let the next restored tab overwrite the split just made.
  restored_split_.clear();  // the user's split from now on
  split_ = step.split;
  if (step.needs_new_shell) {
    // Set before the shell is asked for: add_session_tab appends the next tab it adds to split_
    // and clears the flag.
    split_join_pending_ = true;
    nav_.new_local_shell();
  }
  notify();
}

void TerminalTabs::drop_stale_broadcast() {
  // Broadcast only while the shown tab is one of at least two members.
  if (!split_ || !split_->broadcast) return;
  auto a = tab_summary_.active_tab();
  const bool member = a && *a < tab_summary_.tabs().size() &&
                      std::find(split_->members.begin(), split_->members.end(), tab_summary_.tabs()[*a].tab_key) !=
                          split_->members.end();
  if (member && split_->members.size() >= 2) return;
  // The split itself stays; only the shared input ends, in split_ and in actions_ alike.
  split_->broadcast = false;
  if (actions_) actions_->set_broadcast(false);
}

void TerminalTabs::start_broadcast() {
  if (!split_) return;
  split_->broadcast = true;
  if (actions_) actions_->set_broadcast(true);
  notify();
}

void TerminalTabs::stop_broadcast() {
  if (!split_) return;
  split_->broadcast = false;
  if (actions_) actions_->set_broadcast(false);
  notify();
}

void TerminalTabs::leave_split(const QString& key) {
  if (!split_) return;
  // without_member gives nothing once fewer than two members remain, so leaving a split of two
  // dissolves it. The tab itself stays open.
  split_ = split_->without_member(key.toULongLong());
  notify();
}

void TerminalTabs::focus_split(const QString& key) {
  const auto k = key.toULongLong();
  // activate_tab takes a place in the strip, not a key, so the key is looked up first; an unknown
  // key changes nothing.
  for (std::size_t i = 0; i < tab_summary_.tabs().size(); ++i)
    if (tab_summary_.tabs()[i].tab_key == k) return tab_summary_.activate_tab(int(i));
}

bool TerminalTabs::move_panel(bool next) {
  const auto a = tab_summary_.active_tab();
  if (!split_ || split_->members.size() < 2 || !a || *a >= tab_summary_.tabs().size()) return false;
  const auto& m = split_->members;
  const auto at = std::find(m.begin(), m.end(), tab_summary_.tabs()[*a].tab_key);
  if (at == m.end()) return false;
  const auto i = std::size_t(at - m.begin());
  // Wraps at both ends: with three members, previous from 0 gives (0 + 3 - 1) % 3 = 2. Adding the
  // size first keeps the unsigned index from going below zero.
  const auto to = next ? (i + 1) % m.size() : (i + m.size() - 1) % m.size();
  focus_split(QString::number(m[to]));
  return true;
}

bool TerminalTabs::open_find() {
  const auto a = tab_summary_.active_tab();
  if (!panes_ || !a || *a >= tab_summary_.tabs().size() || tab_summary_.tabs()[*a].session_id.empty()) return false;
  const auto key = QString::number(tab_summary_.tabs()[*a].tab_key);
  // A tmux tab's terminals are its panes: the one the keys go to is searched.
  bool tmux = false;
  // tmux stays false without mux_tabs_, so the search then goes to panes_.
  if (mux_tabs_) QMetaObject::invokeMethod(mux_tabs_, "is_tmux", Q_RETURN_ARG(bool, tmux), Q_ARG(QString, key));
  QMetaObject::invokeMethod(tmux ? mux_tabs_ : panes_, "open_search", Q_ARG(QString, key));
  return true;
}

void TerminalTabs::retry_recovery() {
  if (auto a = tab_summary_.active_tab(); a && *a < tab_summary_.tabs().size() && actions_)
    actions_->retry_recovery(tab_summary_.tabs()[*a].session_id);
}

void TerminalTabs::stop_recovery() {
  if (auto a = tab_summary_.active_tab(); a && *a < tab_summary_.tabs().size() && actions_)
    actions_->stop_recovery(tab_summary_.tabs()[*a].session_id);
  notify();
}

}  // namespace korvane::desktop::workspace
