// The tabs from their start to their end: a session's tab taking its
// place (a restored one where it stood before the restart), the close check
// and the end of the tab's session, and the reopening of the last run's tabs.
#include <algorithm>
#include <limits>
#include <set>

#include "common/display_safe.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/window_events.h"
#include "vault/records/host.h"
#include "desktop/workspace/frame/restored_tabs.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

void TerminalTabs::session_opened(const RecordId& host, const std::string& session_id, const std::string& route,
                                  bool host_shell) {
  const auto herdr = std::exchange(herdr_opening_, std::nullopt);
  std::erase_if(attempts_, [&](auto& a) { return a.host == host; });
  // A reconnect of an ended tab: the new session shows in that same tab, with
  // its name, its place in the strip and in the split; the ended session goes.
  if (auto r = reconnecting_.find(host); r != reconnecting_.end()) {
    const auto key = r->second;
    reconnecting_.erase(r);
    if (shown_connection_ == host) shown_connection_.reset();
    if (nav_.current_host_page() == host.to_string()) nav_.clear_page_state();
    background_.erase(host);
    if (reopened_in_tab(key, session_id)) {
      if (host_shell) tab_summary_.host_session_opened(host, session_id);
      return;
    }
  }
  // The live tab takes the place of the host's restored entry: its place in the
  // strip, in the split, and whether it was the one shown.
  // A shell's entry first: a tmux tab's stays for its own attach, unless none else is left.
  // A herdr pane's entry waits for that pane.
  std::optional<RestoredTab> placed;
  auto herdr_entry = [](const RestoredTab& x) { return x.mux_binding && bound_herdr(*x.mux_binding).has_value(); };
  auto r = restored_.end();
  if (!host_shell && herdr && herdr->first == host) {
    const BoundHerdr pane{herdr->second.key, herdr->second.pane};
    r = std::find_if(restored_.begin(), restored_.end(), [&](auto& x) {
      return x.host == host && x.mux_binding && bound_herdr(*x.mux_binding) == pane;
    });
  } else {
    const auto i = restored_shell_entry(host);
    r = i ? restored_.begin() + std::ptrdiff_t(*i) : restored_.end();
    if (r == restored_.end())
      r = std::find_if(restored_.begin(), restored_.end(), [&](auto& x) { return x.host == host && !herdr_entry(x); });
  }
  if (r != restored_.end()) {
    placed = std::move(*r);
    restored_.erase(r);
  }
  clicked_entry_.erase(host);
  if (shown_connection_ == host) shown_connection_.reset();
  if (nav_.current_host_page() == host.to_string()) nav_.clear_page_state();
  quiet_tab_ = background_.erase(host) > 0;
  auto tab = host_tab(host, route);
  add_session_tab(tab.name, session_id, std::move(tab.entry), std::move(tab.info), placed ? &*placed : nullptr);
  quiet_tab_ = false;
  if (host_shell) tab_summary_.host_session_opened(host, session_id);
  restore_dials_.erase(host);
  restore_next(host, session_id, route);
}

bool TerminalTabs::reopened_in_tab(std::uint64_t tab_key, const std::string& session_id) {
  auto& tabs = tab_summary_.tabs();
  auto it = std::find_if(tabs.begin(), tabs.end(), [&](const SessionTab& t) { return t.tab_key == tab_key; });
  if (it == tabs.end()) return false;
  const auto ended = std::exchange(it->session_id, session_id);
  // What the tab showed ended with its terminal: a herdr pane or a recording
  // comes back only when asked for again.
  if (auto info = tab_info_.find(tab_key); info != tab_info_.end()) {
    info->second.herdr.reset();
    info->second.recording = false;
  }
  if (actions_ && ended != session_id) actions_->close_session(ended);
  const auto index = int(it - tabs.begin());
  if (!quiet_tab_) tab_summary_.activate_tab(index);
  rejoin_disconnected(tab_key, session_id);
  rebuild_host_rows();
  notify();
  return true;
}

void TerminalTabs::rejoin_disconnected(std::uint64_t tab_key, const std::string& session_id) {
  // The other tabs the same disconnect ended: each a new shell on the connection just made, in its own tab.
  auto info = tab_info_.find(tab_key);
  if (info == tab_info_.end() || !info->second.host || !actions_) return;
  auto d = disconnected_.find(*info->second.host);
  if (d == disconnected_.end()) return;
  auto others = std::move(d->second);
  disconnected_.erase(d);
  for (auto key : others) {
    if (key == tab_key) continue;
    auto t = std::find_if(tab_summary_.tabs().begin(), tab_summary_.tabs().end(),
                          [&](const SessionTab& s) { return s.tab_key == key; });
    if (t == tab_summary_.tabs().end() || actions_->live(t->session_id)) continue;
    actions_->reopen_in_tab(session_id, std::nullopt, [this, key, alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> id) {
      if (!alive.lock()) return;
      if (!id) return notify();
      // Beside the tab the user reconnected, which stays the one shown.
      const bool quiet = std::exchange(quiet_tab_, true);
      if (!reopened_in_tab(key, *id) && actions_) actions_->close_session(*id);
      quiet_tab_ = quiet;
    });
  }
}

void TerminalTabs::terminal_opened(const RecordId& host, const std::string& session_id, const std::string& route) {
  auto tab = host_tab(host, route);
  add_session_tab(tab.name, session_id, std::move(tab.entry), std::move(tab.info), nullptr);
  tab_summary_.host_terminal_opened(host, session_id);
}

TerminalTabs::HostTab TerminalTabs::host_tab(const RecordId& host, const std::string& route) {
  const auto* h = saved_hosts_.find_host(host);
  HostTab tab;
  tab.entry.kind = TabEntry::terminal;
  tab.entry.host_id = host.to_string();
  tab.info.host = host;
  tab.info.route = route.empty() && h ? h->address : route;
  tab.name = h ? h->name : route;
  return tab;
}

void TerminalTabs::mux_tab_opened(const RecordId& host, const std::string& session_id, const std::string& title,
                                  bool chosen, const std::string& key) {
  // A restored tmux tab attached again takes its entry's place.
  std::optional<RestoredTab> placed;
  if (!key.empty())
    if (auto r = std::find_if(restored_.begin(), restored_.end(),
                              [&](auto& x) { return x.host == host && x.mux_binding && bound_tmux_key(*x.mux_binding) == key; });
        r != restored_.end()) {
      placed = std::move(*r);
      restored_.erase(r);
    }
  if (chosen) {
    std::erase_if(attempts_, [&](auto& a) { return a.host == host; });
    if (shown_connection_ == host) shown_connection_.reset();
    if (nav_.current_host_page() == host.to_string()) nav_.clear_page_state();
    background_.erase(host);
  }
  auto tab = host_tab(host, {});
  tab.info.tmux = true;
  if (!key.empty()) tab.entry.mux_binding = tmux_binding(key);
  if (placed && placed->mux_binding && bound_tmux_place(*placed->mux_binding))
    restored_bindings_[session_id] = *placed->mux_binding;
  add_session_tab(title, session_id, std::move(tab.entry), std::move(tab.info), placed ? &*placed : nullptr);
  if (placed) {
    restore_dials_.erase(host);
    restore_next(host, {}, {});
  }
}

void TerminalTabs::add_session_tab(const std::string& title, const std::string& session_id, TabEntry entry,
                                   TabInfo info, const RestoredTab* placed) {
  // The names the strip shows: a renamed tab's own title is not one of them.
  std::set<std::string> taken;
  for (const auto& t : tab_summary_.tabs()) {
    if (auto it = tab_info_.find(t.tab_key); it != tab_info_.end() && !it->second.user_name.empty())
      taken.insert(it->second.user_name);
    else
      taken.insert(t.title);
  }
  info.order = placed ? placed->order : next_order_++;
  // Saved again with its folder until its shell reports one of its own.
  if (placed && placed->cwd && !entry.cwd) entry.cwd = placed->cwd;
  auto& tab = tab_summary_.add_tab(session_id, unique_title(taken, title), std::move(entry));
  const auto key = tab.tab_key;
  tab_info_[key] = std::move(info);
  if (split_join_pending_) {
    if (split_) split_->members.push_back(key);
    split_join_pending_ = false;
  }
  if (placed && placed->split) restore_split_member(key, *placed->split, placed->split_place);
  // A saved title that is not one the strip makes of the host's name was the user's.
  if (placed && !placed->title.empty() && !is_numbered_title(placed->title, title))
    tab_info_[key].user_name = placed->title;
  // A restored tab that opens late takes the view only when it was the one shown.
  if (!quiet_tab_ && (!placed || placed->active || !tab_summary_.active_tab()))
    tab_summary_.activate_tab(int(tab_summary_.tabs().size() - 1));
  rebuild_host_rows();
  notify();
}

// ---------------------------------------------------------------- close

void TerminalTabs::ask_close_tab(const QString& key) { close_tabs({key.toULongLong()}); }

void TerminalTabs::close_tabs(std::vector<std::uint64_t> keys) {
  // One question at a time, and none over a wait or another dialog.
  if (!closing_tabs_.empty() || wait_layer_.wait_count() > 0 || modal_.dialog()) return;
  std::vector<const SessionTab*> live;
  std::vector<std::uint64_t> idle;
  for (auto k : keys)
    for (const auto& t : tab_summary_.tabs())
      if (t.tab_key == k) (actions_ && actions_->busy(t.session_id) ? live.push_back(&t) : idle.push_back(k));
  if (live.empty()) {
    // Nothing runs that the close would end: the tabs and their entries go at once.
    for (auto k : idle) end_tab(k);
    if (!idle.empty()) notify();
    return;
  }
  // The tabs with nothing running go now; the live ones wait for the one answer.
  for (auto* t : live) closing_tabs_.push_back(t->tab_key);
  ModalDialog d;
  d.kind = DialogKind::CloseTabs;
  const auto lang = tab_summary_.language();
  if (live.size() == 1) {
    const auto& t = *live.front();
    auto it = tab_info_.find(t.tab_key);
    const bool remote = it != tab_info_.end() && !it->second.route.empty();
    d.title_key = "keyboard.action.close_tab";
    d.body = i18n::tr(lang, remote ? "dialog.close_sessions.body.one" : "workspace.close_local_named");
    i18n::replace_all(d.body, remote ? "{hosts}" : "{tab}", display_safe(shown_title(t)));
  } else {
    d.title_key = "tabs.close_count";
    d.title = i18n::tr(lang, d.title_key);
    i18n::replace_all(d.title, "{count}", std::to_string(live.size()));
    std::string joined;
    for (auto* t : live) joined += (joined.empty() ? "" : ", ") + display_safe(shown_title(*t));
    d.body = i18n::tr(lang, "tabs.close_body");
    i18n::replace_all(d.body, "{tabs}", joined);
  }
  for (auto k : idle) end_tab(k);
  // Replaced or dismissed unanswered: the tabs stay.
  d.on_cancel = [this] { answer_close_tab(false); };
  modal_.raise_dialog(std::move(d));
}

void TerminalTabs::end_tab(std::uint64_t k) {
  // The session ends with its tab: a local shell is hung up, a remote terminal's channel closed.
  for (const auto& t : tab_summary_.tabs())
    if (t.tab_key == k && actions_) actions_->close_session(t.session_id);
  tab_summary_.close_tab(k);
  tab_info_.erase(k);
  if (split_) split_ = split_->without_member(k);
}

void TerminalTabs::answer_close_tab(bool close) {
  auto keys = std::exchange(closing_tabs_, {});
  if (keys.empty()) return;
  modal_.take_dialog(DialogKind::CloseTabs);
  if (close)
    for (auto k : keys) end_tab(k);
  notify();
}

void TerminalTabs::quit_texts(ModalDialog& d, const std::vector<std::string>& pending_edits,
                              const std::vector<std::pair<bool, std::string>>& running_transfers) const {
  const auto lang = tab_summary_.language();
  // What quitting ends: each connected (or reconnecting) session and each
  // running local shell, once per session however many panes show it. A tab
  // left "Not connected" has nothing to end.
  std::vector<std::string> hosts;
  std::set<std::string> counted;
  for (const auto& t : tab_summary_.tabs()) {
    const auto s = tab_status(t);
    if (s == kNotConnected || s == kLocalExited) continue;
    if (!t.session_id.empty() && !counted.insert(t.session_id).second) continue;
    hosts.push_back(display_safe(shown_title(t)));
  }
  if (hosts.empty()) {
    d.title_key = "menu.file.quit";
    d.body = i18n::tr(lang, "workspace.close_work");
  } else {
    const bool one = hosts.size() == 1;
    d.title_key = one ? "dialog.close_sessions.title.one" : "dialog.close_sessions.title.other";
    d.title = i18n::tr(lang, d.title_key);
    i18n::replace_all(d.title, "{count}", std::to_string(hosts.size()));
    std::string joined;
    for (const auto& h : hosts) joined += (joined.empty() ? "" : ", ") + h;
    d.body = i18n::tr(lang, one ? "dialog.close_sessions.body.one" : "dialog.close_sessions.body.other");
    i18n::replace_all(d.body, "{hosts}", joined);
  }
  // Changes that quitting would leave on this computer only.
  for (const auto& name : pending_edits) {
    auto line = i18n::tr(lang, "files.editor.state.pending");
    i18n::replace_all(line, "{name}", name);
    d.body += "\n" + line;
  }
  // Transfers that quitting stops (an upload goes on from its journal at the next start).
  for (const auto& [up, name] : running_transfers) {
    auto line = i18n::tr(lang, up ? "files.upload_running" : "files.download_running");
    i18n::replace_all(line, "{name}", name);
    d.body += "\n" + line;
  }
}

// ---------------------------------------------------------------- restore

void TerminalTabs::reopen_restored_tab(int index) {
  if (index < 0 || std::size_t(index) >= restored_.size()) return;
  auto r = restored_[std::size_t(index)];
  if (!r.host || !saved_hosts_.find_host(*r.host)) {
    restored_.erase(restored_.begin() + index);
    notices_.set_notice(i18n::LocalText::of("sessions.link.unknown_host"));
    notify();
    return;
  }
  // The entry stays until its tab is open: a dial given up keeps it saved.
  if (restore_dials_.contains(*r.host)) return;
  if (auto key = r.mux_binding ? bound_tmux_key(*r.mux_binding) : std::nullopt; key && actions_) {
    restore_dials_.insert(*r.host);
    actions_->reopen_tmux(*r.host, *key);
    return notify();
  }
  // The tab the dial brings takes this entry's place; the strip keeps its order.
  clicked_entry_[*r.host] = r.id;
  select_host(QString::fromStdString(r.host->to_string()));
}

void TerminalTabs::restore_host_tab(RestoredTab tab) {
  const auto host = tab.host;
  // Its place in the strip is kept for it while it connects.
  if (tab.order < 0) tab.order = next_order_++;
  auto key = tab.mux_binding ? bound_tmux_key(*tab.mux_binding) : std::nullopt;
  auto herdr = tab.mux_binding ? bound_herdr(*tab.mux_binding) : std::nullopt;
  restored_.push_back(std::move(tab));
  if (host && herdr && herdr_restore_) {
    // The pane opens on the host's restored connection: one is dialled (its
    // shell joins the strip quietly) unless another of its entries dials it.
    herdr_restore_(*host, HerdrTab{herdr->session, herdr->pane, false});
    if (actions_ && restore_dials_.insert(*host).second) {
      herdr_dialled_.insert(*host);
      background_.insert(*host);
      actions_->open_session(*host);
    }
  } else if (host && actions_) {
    // A restored herdr pane's dial brings this shell.
    if (!key && herdr_dialled_.erase(*host)) background_.erase(*host);
    // One dial per host: the other tabs of the host follow once it is up.
    else if (restore_dials_.insert(*host).second) {
      if (key) actions_->reopen_tmux(*host, *key);
      else actions_->open_session(*host);
    }
  }
  notify();
}

void TerminalTabs::restore_next(const RecordId& host, const std::string& session_id, const std::string& route) {
  if (!actions_ || restore_dials_.contains(host)) return;
  std::vector<std::pair<RecordId, std::optional<std::string>>> shells;  // with their folders
  std::optional<std::string> tmux;
  for (const auto& r : restored_) {
    if (r.host != host) continue;
    if (!r.mux_binding) shells.emplace_back(r.id, r.cwd);
    else if (!tmux) tmux = bound_tmux_key(*r.mux_binding);
  }
  for (const auto& [id, folder] : shells) {
    auto opened = [this, id, host, route, alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> sid) {
      if (!alive.lock()) return;
      auto r = std::find_if(restored_.begin(), restored_.end(), [&](const RestoredTab& x) { return x.id == id; });
      if (r == restored_.end()) {
        if (sid && actions_) actions_->close_session(*sid);
        return;
      }
      // A shell that failed to open leaves the entry as it was.
      if (!sid) return notify();
      auto placed = std::move(*r);
      restored_.erase(r);
      auto tab = host_tab(host, route);
      add_session_tab(tab.name, *sid, std::move(tab.entry), std::move(tab.info), &placed);
    };
    if (!session_id.empty() && actions_->reopen_in_tab(session_id, folder, std::move(opened))) continue;
    // No connection to open it on (the host's tmux tab came first): one more dial, its questions now answered.
    restore_dials_.insert(host);
    actions_->open_session(host);
    return;
  }
  if (tmux) {
    restore_dials_.insert(host);
    actions_->reopen_tmux(host, *tmux);
  }
}

std::optional<std::size_t> TerminalTabs::restored_shell_entry(const RecordId& host) const {
  // The one clicked, else the host's first shell entry.
  const auto c = clicked_entry_.find(host);
  for (std::size_t i = 0; c != clicked_entry_.end() && i < restored_.size(); ++i)
    if (restored_[i].id == c->second && !restored_[i].mux_binding) return i;
  for (std::size_t i = 0; i < restored_.size(); ++i)
    if (restored_[i].host == host && !restored_[i].mux_binding) return i;
  return std::nullopt;
}

std::optional<std::string> TerminalTabs::restored_folder(const RecordId& host) const {
  // The entry session_opened gives the dial's tab.
  const auto i = restored_shell_entry(host);
  return i ? restored_[*i].cwd : std::nullopt;
}

std::optional<std::string> TerminalTabs::take_restored_binding(const std::string& session_id) {
  auto it = restored_bindings_.find(session_id);
  if (it == restored_bindings_.end()) return std::nullopt;
  auto b = std::move(it->second);
  restored_bindings_.erase(it);
  return b;
}

void TerminalTabs::restore_split_member(std::uint64_t key, SplitAxis axis, std::int64_t place) {
  restored_split_.emplace_back(key, place);
  std::erase_if(restored_split_, [&](const auto& m) { return !tab_info_.contains(m.first); });
  if (restored_split_.size() < 2) return;
  // The panes stand where they stood when saved, whichever connected first;
  // without saved places, in the order of their tabs.
  auto sorted = restored_split_;
  const auto rank = [](std::int64_t p) { return p < 0 ? std::numeric_limits<std::int64_t>::max() : p; };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    if (rank(a.second) != rank(b.second)) return rank(a.second) < rank(b.second);
    return tab_info_.at(a.first).order < tab_info_.at(b.first).order;
  });
  std::vector<std::uint64_t> members;
  for (const auto& m : sorted) members.push_back(m.first);
  split_ = SplitView{std::move(members), axis, false};
}

void TerminalTabs::restore_local_title(std::uint64_t key, const std::string& title) {
  auto info = tab_info_.find(key);
  if (info == tab_info_.end() || !info->second.local_number) return;
  // A numbered shell's title in either language (it may have changed since).
  auto numbered = [&](std::uint32_t n) {
    return local_title(i18n::Language::English, n) == title || local_title(i18n::Language::German, n) == title;
  };
  std::uint32_t n = 1;
  while (n <= 999 && !numbered(n)) ++n;
  if (n > 999) {
    // Not a numbered shell's title: the name the user gave the tab.
    if (!title.empty()) info->second.user_name = title;
    return;
  }
  for (const auto& t : tab_summary_.tabs())
    if (auto o = tab_info_.find(t.tab_key); t.tab_key != key && o != tab_info_.end() && o->second.local_number == n)
      return;
  for (auto& t : tab_summary_.tabs()) {
    if (t.tab_key != key) continue;
    info->second.local_number = n;
    t.title = local_title(tab_summary_.language(), n);
    t.entry.title = t.title;
  }
}

// ---------------------------------------------------------------- recovery banner

void TerminalTabs::tick_countdown() {
  auto a = tab_summary_.active_tab();
  RecoveryView rv;
  if (a && *a < tab_summary_.tabs().size() && actions_) {
    const auto& t = tab_summary_.tabs()[*a];
    auto it = tab_info_.find(t.tab_key);
    if (it != tab_info_.end() && !it->second.route.empty()) rv = actions_->recovery(t.session_id);
  }
  if (rv.kind != RecoveryView::backoff) {
    countdown_.reset();
    return;
  }
  if (countdown_) return;
  // Just after the shown number of seconds changes.
  const auto left = rv.next_attempt_ms - now_ms_();
  const auto step = left > 0 ? left % 1000 + 20 : 1000;
  countdown_ = tab_summary_.clock().after(std::chrono::milliseconds(step), [this] {
    countdown_.reset();
    emit changed();
    tick_countdown();
  });
}

}  // namespace korvane::desktop::workspace
