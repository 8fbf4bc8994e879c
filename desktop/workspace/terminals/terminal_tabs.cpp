#include "desktop/workspace/terminals/terminal_tabs.h"
#include "desktop/workspace/terminals/tab_strip.h"

#include <QDateTime>

#include <algorithm>
#include <limits>
#include <utility>

#include "common/display_safe.h"
#include "desktop/workspace/frame/layout_text.h"
#include "desktop/workspace/frame/restored_tabs.h"
#include "desktop/workspace/frame/window_events.h"
#include "vault/records/host.h"
#include "desktop/workspace/terminals/key_review.h"

namespace korvane::desktop::workspace {

using namespace layout_text;

TerminalTabs::TerminalTabs(WindowParts<TabsSummary, Navigation, ModalSlot, WaitLayer, SavedHosts, Notices> window)
    : QObject(nullptr),
      tab_summary_(window.get<TabsSummary>()),
      nav_(window.get<Navigation>()),
      modal_(window.get<ModalSlot>()),
      wait_layer_(window.get<WaitLayer>()),
      saved_hosts_(window.get<SavedHosts>()),
      notices_(window.get<Notices>()) {
  now_ms_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
  // Tabs, dialogs and pages live in the workspace: its changes are ours too.
  connect(&tab_summary_.events(), &WindowEvents::changed, this, [this] {
    drop_stale_broadcast();
    emit changed();
    tick_countdown();
  });
  // A switch of the language: the local shells' own titles ("Local 3") follow
  // it, as the new ones will be named; a name the user gave stays.
  connect(&tab_summary_.events(), &WindowEvents::languageChanged, this, [this] {
    bool any = false;
    for (auto& t : tab_summary_.tabs()) {
      auto info = tab_info_.find(t.tab_key);
      if (info == tab_info_.end() || !info->second.local_number) continue;
      t.title = local_title(tab_summary_.language(), info->second.local_number);
      t.entry.title = t.title;
      any = true;
    }
    if (any) notify();
  });
}

TerminalTabs::~TerminalTabs() = default;

void TerminalTabs::notify() {
  tab_summary_.notify();  // emits changed() through the connection
}

void TerminalTabs::rebuild_host_rows() { saved_hosts_.rebuild_host_rows(); }

// ---------------------------------------------------------------- opening sessions

std::optional<std::size_t> TerminalTabs::tab_of_host(const RecordId& id) const {
  const auto& tabs = tab_summary_.tabs();
  const auto live = [&](std::size_t i) {
    auto it = tab_info_.find(tabs[i].tab_key);
    if (it == tab_info_.end() || it->second.host != id || it->second.route.empty()) return false;
    auto s = tab_status(tabs[i]);
    return s == kConnected || s == kReconnecting || s == kWaiting;
  };
  // The tab shown when it is one of the host's; else the host's last live tab.
  if (auto a = tab_summary_.active_tab(); a && *a < tabs.size() && live(*a)) return *a;
  for (std::size_t i = tabs.size(); i-- > 0;)
    if (live(i)) return i;
  return std::nullopt;
}

void TerminalTabs::select_host(const QString& id_text) { open_host(id_text, false); }

void TerminalTabs::new_session_for_host(const QString& id_text) { open_host(id_text, true); }

void TerminalTabs::open_host(const QString& id_text, bool another) {
  auto id = parse_id(id_text);
  if (!id) return;
  const auto* host = saved_hosts_.find_host(*id);
  if (!host) return;
  if (auto t = tab_of_host(*id); t && !another) return tab_summary_.activate_tab(int(*t));
  const RecordId host_id = *id;
  // Through the draft guard: an editor with changes asks first, then this reruns.
  if (nav_.guarded(
          [this, host_id, another](Workspace&) { open_host(QString::fromStdString(host_id.to_string()), another); }))
    return;
  shown_connection_ = host_id;
  nav_.open_host_page(host_id.to_string());
  // A failed attempt is over: connecting again dials anew rather than waiting on it.
  if (std::erase_if(attempts_, [&](auto& a) { return a.host == host_id && a.failed; }) && actions_)
    actions_->drop_attempt(host_id);
  if (std::none_of(attempts_.begin(), attempts_.end(), [&](auto& a) { return a.host == host_id; })) {
    if (failure_ && failure_->host == host_id) failure_.reset();
    attempts_.push_back({host_id, host->address, host->name});
    if (actions_) begin_dial(host_id);
  }
  rebuild_host_rows();
  notify();
}

bool TerminalTabs::reconnect_ended_offered() const {
  const auto a = tab_summary_.active_tab();
  const auto* t = a && *a < tab_summary_.tabs().size() ? &tab_summary_.tabs()[*a] : nullptr;
  if (!t || !actions_ || !active_tab_remote() || actions_->live(t->session_id)) return false;
  // An ended herdr pane has its own ways on (the row below the header).
  if (herdr_ended()) return false;
  const auto host = active_tab_host();
  // Already being dialled: the busy page shows it.
  return host && saved_hosts_.find_host(*host) && !reconnecting_.contains(*host);
}

void TerminalTabs::connect_in_background(const RecordId& host_id) {
  const auto* host = saved_hosts_.find_host(host_id);
  if (!host || tab_of_host(host_id)) return;
  if (std::erase_if(attempts_, [&](auto& a) { return a.host == host_id && a.failed; }) && actions_)
    actions_->drop_attempt(host_id);
  background_.insert(host_id);
  if (std::none_of(attempts_.begin(), attempts_.end(), [&](auto& a) { return a.host == host_id; })) {
    if (failure_ && failure_->host == host_id) failure_.reset();
    attempts_.push_back({host_id, host->address, host->name});
    if (actions_) actions_->open_session(host_id);
  }
  rebuild_host_rows();
  notify();
}

void TerminalTabs::show_connection(const QString& id_text) {
  auto id = parse_id(id_text);
  if (!id) return;
  auto a = std::find_if(attempts_.begin(), attempts_.end(), [&](const auto& at) { return at.host == *id; });
  if (a == attempts_.end()) return;
  // A failed attempt's click dials again, as Connect does.
  if (a->failed) return select_host(id_text);
  const RecordId host = *id;
  if (shown_connection_ == host && nav_.current_host_page() == host.to_string()) return;
  if (nav_.guarded([this, host](Workspace&) { show_connection(QString::fromStdString(host.to_string())); })) return;
  // The page left behind is over, so its sidebar entry leads back to it.
  nav_.clear_page_state();
  shown_connection_ = host;
  nav_.open_host_page(host.to_string());
  rebuild_host_rows();
  notify();
}

void TerminalTabs::retry_connection(const QString& id) {
  auto h = parse_id(id);
  if (!h) return;
  std::erase_if(attempts_, [&](auto& a) { return a.host == *h; });
  if (failure_ && failure_->host == *h) failure_.reset();
  select_host(id);
}

std::optional<KeyReviewView> TerminalTabs::key_review() const {
  if (!failure_) return std::nullopt;
  auto r = refusal_details(failure_->error);
  if (!r) return std::nullopt;
  const auto* at = r->station ? saved_hosts_.find_host(*r->station) : nullptr;
  return key_review_view(tab_summary_.language(), *failure_, *r, at ? std::string_view(at->name) : std::string_view());
}

QString TerminalTabs::copy_connection_error() const {
  if (!failure_) return {};
  const auto* h = saved_hosts_.find_host(failure_->host);
  if (auto k = key_review()) return qs(k->copy_text);
  return QString::fromStdString(
      connection_error_view(tab_summary_.language(), h ? h->name : std::string(), *failure_).copy_text);
}

void TerminalTabs::session_failed(ConnectionFailure f) {
  // The user said no to the dial's question (a new host key, a password): as
  // a refused key ends ssh, the attempt ends with no tab left and nothing to
  // show. A changed key refused keeps its panel, the way to replace the key.
  auto refused = std::find_if(attempts_.begin(), attempts_.end(), [&](auto& a) { return a.host == f.host && a.refused; });
  if (refused != attempts_.end()) {
    if (!refusal_details(f.error)) return session_cancelled(f.host);
    refused->refused = false;
  }
  background_.erase(f.host);
  reconnecting_.erase(f.host);  // the ended tab stays as it was
  restore_dials_.erase(f.host);  // the host's restored tabs stay, to reopen
  for (auto& a : attempts_)
    if (a.host == f.host) a.failed = true;
  tab_summary_.host_session_failed(f.host);
  // The host list draws the failure in the host's entry.
  if (nav_.current_host_page() == f.host.to_string()) nav_.clear_page_state();
  if (shown_connection_ == f.host) shown_connection_.reset();
  failure_ = std::move(f);
  rebuild_host_rows();
  notify();
}

void TerminalTabs::attempt_refused(const RecordId& host) {
  bool any = false;
  for (auto& a : attempts_)
    if (a.host == host && !a.failed) any = a.failed = a.refused = true;
  reconnecting_.erase(host);
  if (!any) return;
  rebuild_host_rows();
  notify();
}

void TerminalTabs::session_cancelled(const RecordId& host) {
  background_.erase(host);
  reconnecting_.erase(host);
  restore_dials_.erase(host);
  std::erase_if(attempts_, [&](auto& a) { return a.host == host; });
  tab_summary_.host_session_failed(host);
  if (failure_ && failure_->host == host) failure_.reset();
  if (shown_connection_ == host) {
    shown_connection_.reset();
    nav_.show_hosts();
  }
  if (nav_.current_host_page() == host.to_string()) nav_.clear_page_state();
  rebuild_host_rows();
  notify();
}

void TerminalTabs::open_local_shell(const std::string& session_id) {
  // Only open tabs count: a tab closed elsewhere frees its number.
  std::vector<std::uint32_t> in_use;
  for (const auto& t : tab_summary_.tabs())
    if (auto it = tab_info_.find(t.tab_key); it != tab_info_.end() && it->second.local_number)
      in_use.push_back(it->second.local_number);
  const auto n = next_local_number(in_use);
  TabInfo info;
  info.local_number = n;
  add_session_tab(local_title(tab_summary_.language(), n), session_id, TabEntry{}, std::move(info));
}

std::uint8_t TerminalTabs::tab_status(const SessionTab& t) const {
  auto it = tab_info_.find(t.tab_key);
  const bool local = it == tab_info_.end() || it->second.route.empty();
  if (local) return !actions_ || actions_->live(t.session_id) ? kLocalRunning : kLocalExited;
  return actions_ ? actions_->tab_status(t.session_id) : std::uint8_t(kNotConnected);
}

StatusInputs TerminalTabs::status_inputs(std::map<RecordId, std::uint8_t>& levels) const {
  std::vector<std::pair<std::optional<RecordId>, std::uint8_t>> tabs;
  for (const auto& t : tab_summary_.tabs()) {
    auto it = tab_info_.find(t.tab_key);
    std::optional<RecordId> host;
    if (it != tab_info_.end() && !it->second.route.empty()) host = it->second.host;
    tabs.emplace_back(host, tab_status(t));
  }
  levels = host_session_levels(tabs);
  const bool prompt_open = modal_.dialog() && modal_.dialog()->kind == DialogKind::Prompt;
  return {&attempts_, shown_connection_, prompt_open, &levels};
}

std::optional<RecordId> TerminalTabs::highlighted_host() const {
  if (shown_connection_) return shown_connection_;
  if (auto a = tab_summary_.active_tab(); a && *a < tab_summary_.tabs().size())
    if (auto it = tab_info_.find(tab_summary_.tabs()[*a].tab_key); it != tab_info_.end()) return it->second.host;
  return std::nullopt;
}

bool TerminalTabs::cancel_shown_attempt() {
  if (!shown_connection_) return false;
  const auto h = *shown_connection_;
  std::erase_if(attempts_, [&](auto& a) { return a.host == h; });
  if (actions_) actions_->drop_attempt(h);
  if (agent_pick_ && agent_pick_->host == h) agent_pick_.reset();
  drop_choice(h);
  shown_connection_.reset();
  nav_.clear_page_state();
  nav_.show_hosts();
  rebuild_host_rows();
  notify();
  return true;
}

// ---------------------------------------------------------------- tabs

std::vector<TabOrder> TerminalTabs::tab_orders() const {
  std::vector<TabOrder> out;
  for (const auto& t : tab_summary_.tabs()) {
    auto it = tab_info_.find(t.tab_key);
    out.push_back({t.tab_key, it == tab_info_.end() ? 0 : it->second.order});
  }
  return out;
}

void TerminalTabs::reorder_tabs(const QString& dragged, const QString& target) {
  auto orders = tab_orders();
  workspace::reorder_tabs(orders, dragged.toULongLong(), target.toULongLong());
  for (const auto& o : orders) tab_info_[o.tab_key].order = o.order;
  notify();
}

bool TerminalTabs::cycle_tab(bool next) {
  // The rows as the page lists them now: a row gone since the last key is not walked to.
  const auto rows = session_list_ ? session_list_->ring_rows() : std::vector<std::string>{};
  std::optional<RingPlace> current;
  if (auto a = tab_summary_.active_tab(); a && *a < tab_summary_.tabs().size()) {
    current = RingPlace{RingPlace::tab, *a};
  } else if (auto chosen = session_list_ ? session_list_->chosen_row() : std::nullopt) {
    if (auto it = std::find(rows.begin(), rows.end(), *chosen); it != rows.end())
      current = RingPlace{RingPlace::session_row, std::size_t(it - rows.begin())};
  }
  const bool editor = nav_.host_editor() || nav_.group_editor() || nav_.snippet_editor() || nav_.tunnel_editor() ||
                      nav_.new_key_form();
  auto step = workspace::cycle_tab(tab_orders(), rows.size(), current, editor, next);
  if (step.target && step.target->kind == RingPlace::tab) tab_summary_.activate_tab(int(step.target->index));
  else if (step.target) session_list_->choose_row(rows[step.target->index]);
  return step.consumed;
}

std::string TerminalTabs::shown_title(const SessionTab& t) const {
  auto it = tab_info_.find(t.tab_key);
  return it != tab_info_.end() && !it->second.user_name.empty() ? it->second.user_name : t.title;
}

void TerminalTabs::set_recording(std::uint64_t tab_key, bool on) {
  auto it = tab_info_.find(tab_key);
  if (it == tab_info_.end() || it->second.recording == on) return;
  it->second.recording = on;
  notify();
}

void TerminalTabs::rename_tab(const QString& key, const QString& text) {
  const auto k = key.toULongLong();
  auto& tabs = tab_summary_.tabs();
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].tab_key != k) continue;
    tab_info_[k].user_name = text.trimmed().toStdString();
    tab_summary_.activate_tab(int(i));
    notify();
    return;
  }
}

void TerminalTabs::retitle(const std::string& session_id, const std::string& title) {
  auto& tabs = tab_summary_.tabs();
  std::set<std::string> taken;
  for (const auto& t : tabs)
    if (t.session_id != session_id) taken.insert(t.title);
  for (auto& t : tabs)
    if (t.session_id == session_id && t.title != title) {
      t.title = unique_title(taken, title);
      notify();
    }
}

QVariantList TerminalTabs::tab_menu(const QString& key) const {
  const auto k = key.toULongLong();
  auto order = display_order(tab_orders());
  auto at = std::find(order.begin(), order.end(), k);
  if (at == order.end()) return {};
  auto info = tab_info_.find(k);
  QVariantList out;
  for (auto e : tab_menu_entries(std::size_t(at - order.begin()), order.size(),
                                 info != tab_info_.end() && !info->second.user_name.empty()))
    out.push_back(QVariantMap{{"key", qs(e)}, {"text", qs(i18n::tr(tab_summary_.language(), e))}});
  return out;
}

void TerminalTabs::run_tab_menu(const QString& key, const QString& entry) {
  const auto k = key.toULongLong();
  const auto order = display_order(tab_orders());
  auto at = std::find(order.begin(), order.end(), k);
  if (at == order.end()) return;
  const auto pos = std::size_t(at - order.begin());
  const auto e = entry.toStdString();
  if (e == "tabs.reset") return rename_tab(key, {});
  if (e == "tabs.left" || e == "tabs.right") {
    const bool left = e == "tabs.left";
    if (left ? pos == 0 : pos + 1 >= order.size()) return;
    // Numbered afresh in display order, then the two swap places.
    for (std::size_t i = 0; i < order.size(); ++i) tab_info_[order[i]].order = std::int64_t(i);
    std::swap(tab_info_[k].order, tab_info_[order[left ? pos - 1 : pos + 1]].order);
    return notify();
  }
  if (e == "keyboard.action.close_tab") return ask_close_tab(key);
  std::vector<std::uint64_t> keys;
  if (e == "tabs.close_others") {
    for (auto o : order)
      if (o != k) keys.push_back(o);
  } else if (e == "tabs.close_right") {
    keys.assign(at + 1, order.end());
  } else {
    return;  // the rename is the strip's own field
  }
  close_tabs(std::move(keys));
  // What stays is this tab, unless a question holds the close back.
  if (closing_tabs_.empty())
    for (std::size_t i = 0; i < tab_summary_.tabs().size(); ++i)
      if (tab_summary_.tabs()[i].tab_key == k) tab_summary_.activate_tab(int(i));
  notify();
}

bool TerminalTabs::confirm_close() {
  // A connection whose question holds half-typed input comes to the front
  // first, so the close question is asked in front of what it would end.
  if (!nav_.has_unsaved_draft())
    if (const auto& slot = modal_.dialog();
        slot && slot->kind == DialogKind::Prompt && !slot->expired() && slot->holds_input && slot->holds_input()) {
      if (wait_layer_.wait_count() != 0) return false;
      if (auto host = RecordId::parse(slot->host_id))
        if (std::any_of(attempts_.begin(), attempts_.end(), [&](const auto& a) { return a.host == *host && !a.failed; }))
          show_connection(QString::fromStdString(host->to_string()));
    }
  CloseInputs in;
  in.unsaved_draft = nav_.has_unsaved_draft();
  in.waits = wait_layer_.wait_count();
  in.dialog_open = modal_.dialog().has_value();
  in.dialog_is_close_confirmation = modal_.dialog() && modal_.dialog()->kind == DialogKind::Quit;
  for (const auto& t : tab_summary_.tabs()) {
    auto s = tab_status(t);
    in.unfinished_tab |= s != kNotConnected && s != kLocalExited;
  }
  in.connections = !attempts_.empty();
  const auto pending = pending_edits_ ? pending_edits_() : std::vector<std::string>{};
  const auto running = running_transfers_ ? running_transfers_() : std::vector<std::pair<bool, std::string>>{};
  in.pending_edits = !pending.empty() || !running.empty();
  switch (close_check(in)) {
    case CloseVerdict::close_now: return true;
    case CloseVerdict::refuse:
    case CloseVerdict::keep_confirm: return false;
    case CloseVerdict::ask_draft:
      if (nav_.menu_open()) nav_.close_menu_bar();
      nav_.guarded([this](Workspace&) {
        if (confirm_close()) nav_.quit();
      });
      return false;
    case CloseVerdict::ask_confirm: {
      if (nav_.menu_open()) nav_.close_menu_bar();
      ModalDialog d;
      d.kind = DialogKind::Quit;
      quit_texts(d, pending, running);
      if (modal_.dialog()) d.displaced = std::make_shared<ModalDialog>(*modal_.dialog());
      modal_.raise_dialog(std::move(d));
      tab_summary_.notify();
      return false;
    }
  }
  return false;
}

// ---------------------------------------------------------------- persistence

LayoutPicture TerminalTabs::layout_picture() const {
  LayoutPicture p;
  const auto& tabs = tab_summary_.tabs();
  const auto active_tab = tab_summary_.active_tab();
  // The strip's order: open tabs by their place, and the host tabs of the last
  // run that have not reopened yet in the places they keep.
  struct Placed {
    std::int64_t order;
    TabEntry entry;
    bool active;
    std::int64_t pane = -1;  // its place in the split
  };
  std::vector<Placed> placed;
  const auto& info = tab_info_;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const auto& t = tabs[i];
    auto e = t.entry;
    if (e.kind == TabEntry::local_terminal) {
      // A shell that ended is not reopened.
      if (tab_status(t) == kLocalExited) continue;
      e.cwd = working_directory(t.session_id);
    }
    e.split_axis.reset();
    std::int64_t pane = -1;
    if (split_ && split_->members.size() >= 2)
      if (auto m = std::find(split_->members.begin(), split_->members.end(), t.tab_key); m != split_->members.end()) {
        e.split_axis = std::uint8_t(split_->axis);
        pane = m - split_->members.begin();
      }
    auto it = info.find(t.tab_key);
    // A multiplexer tab is saved as it shows now: tmux's window and pane, herdr's pane.
    if (it != info.end() && it->second.herdr)
      e.mux_binding = herdr_binding(BoundHerdr{it->second.herdr->key, it->second.herdr->pane}, std::nullopt);
    else if (live_binding_)
      if (auto b = live_binding_(t.session_id)) e.mux_binding = std::move(b);
    // A remote shell starts where it last stood (what it reported last, else
    // the folder its restored entry had).
    if (e.kind == TabEntry::terminal && !e.mux_binding)
      if (auto wd = working_directory(t.session_id)) e.cwd = std::move(wd);
    // A renamed tab keeps its name across a restart.
    if (it != info.end() && !it->second.user_name.empty()) e.title = it->second.user_name;
    placed.push_back({it == info.end() ? 0 : it->second.order, std::move(e), active_tab == i, pane});
  }
  for (const auto& r : restored_) {
    if (!r.host) continue;
    TabEntry e;
    e.kind = TabEntry::terminal;
    e.tab_id = r.id.to_string();
    e.title = r.title;
    e.host_id = r.host->to_string();
    e.mux_binding = r.mux_binding;
    e.cwd = r.cwd;
    if (r.split) e.split_axis = std::uint8_t(*r.split);
    placed.push_back({r.order < 0 ? std::numeric_limits<std::int64_t>::max() : r.order, std::move(e),
                      r.active && !active_tab, r.split ? r.split_place : -1});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.order < b.order; });
  std::vector<std::pair<std::int64_t, std::size_t>> panes;
  for (auto& x : placed) {
    if (x.active) p.active = p.tabs.size();
    if (x.entry.split_axis && x.pane >= 0) panes.emplace_back(x.pane, p.tabs.size());
    p.tabs.push_back(std::move(x.entry));
  }
  // The panes as drawn: a split of the user's, or a saved one whose members are still connecting.
  std::stable_sort(panes.begin(), panes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [pane, index] : panes) p.split_order.push_back(index);
  return p;
}

}  // namespace korvane::desktop::workspace
