#include "desktop/workspace/frame/workspace_layout.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

#include "common/display_safe.h"
#include "desktop/workspace/frame/layout_text.h"
#include "desktop/workspace/prompts/key_review.h"
#include "desktop/workspace/frame/menu_bar.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

using namespace layout_text;

WorkspaceLayout::WorkspaceLayout(Workspace& ws)
    : QObject(nullptr), ws_(ws), page_rows_(ws.language()), side_rows_(ws.language()) {
  now_ms_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
  // Tabs, dialogs and pages live in the workspace: its changes are ours too.
  connect(&ws_, &Workspace::changed, this, [this] {
    drop_stale_broadcast();
    refresh_status();
    emit changed();
    tick_countdown();
  });
}

WorkspaceLayout::~WorkspaceLayout() = default;

void WorkspaceLayout::notify() {
  ws_.notify();  // emits changed() through the connection
}

// ---------------------------------------------------------------- opening sessions

std::optional<std::size_t> WorkspaceLayout::tab_of_host(const RecordId& id) const {
  const auto& tabs = ws_.tabs();
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    auto it = tab_info_.find(tabs[i].tab_key);
    if (it == tab_info_.end() || it->second.host != id || it->second.route.empty()) continue;
    auto s = tab_status(tabs[i]);
    if (s == kConnected || s == kReconnecting || s == kWaiting) return i;
  }
  return std::nullopt;
}

void WorkspaceLayout::select_host(const QString& id_text) {
  auto id = parse_id(id_text);
  if (!id) return;
  const auto* host = find_host(*id);
  if (!host) return;
  if (auto t = tab_of_host(*id)) return ws_.activate_tab(int(*t));
  const RecordId host_id = *id;
  // Through the draft guard: an editor with changes asks first, then this reruns.
  if (ws_.guarded([this, host_id](Workspace&) { select_host(QString::fromStdString(host_id.to_string())); })) return;
  shown_connection_ = host_id;
  ws_.open_host_page(host_id.to_string());
  // A failed attempt is over: connecting again dials anew rather than waiting on it.
  if (std::erase_if(attempts_, [&](auto& a) { return a.host == host_id && a.failed; }) && actions_)
    actions_->drop_attempt(host_id);
  if (std::none_of(attempts_.begin(), attempts_.end(), [&](auto& a) { return a.host == host_id; })) {
    if (failure_ && failure_->host == host_id) failure_.reset();
    attempts_.push_back({host_id, host->address, host->name});
    if (actions_) actions_->open_session(host_id);
  }
  rebuild_rows();
  notify();
}

void WorkspaceLayout::retry_connection(const QString& id) {
  auto h = parse_id(id);
  if (!h) return;
  std::erase_if(attempts_, [&](auto& a) { return a.host == *h; });
  if (failure_ && failure_->host == *h) failure_.reset();
  select_host(id);
}

QString WorkspaceLayout::copy_connection_error() const {
  if (!failure_) return {};
  const auto* h = find_host(failure_->host);
  if (auto r = refusal_details(failure_->error)) return qs(key_review_view(ws_.language(), *failure_, *r).copy_text);
  return QString::fromStdString(connection_error_view(ws_.language(), h ? h->name : std::string(), *failure_).copy_text);
}

void WorkspaceLayout::session_failed(ConnectionFailure f) {
  for (auto& a : attempts_)
    if (a.host == f.host) a.failed = true;
  // The host list draws the failure in the host's entry.
  if (ws_.current_host_page() == f.host.to_string()) ws_.clear_page_state();
  if (shown_connection_ == f.host) shown_connection_.reset();
  failure_ = std::move(f);
  rebuild_rows();
  notify();
}

void WorkspaceLayout::session_cancelled(const RecordId& host) {
  std::erase_if(attempts_, [&](auto& a) { return a.host == host; });
  if (failure_ && failure_->host == host) failure_.reset();
  if (shown_connection_ == host) {
    shown_connection_.reset();
    ws_.show_hosts();
  }
  if (ws_.current_host_page() == host.to_string()) ws_.clear_page_state();
  rebuild_rows();
  notify();
}

void WorkspaceLayout::open_local_shell(const std::string& session_id) {
  // Only open tabs count: a tab closed elsewhere frees its number.
  std::vector<std::uint32_t> in_use;
  for (const auto& t : ws_.tabs())
    if (auto it = tab_info_.find(t.tab_key); it != tab_info_.end() && it->second.local_number)
      in_use.push_back(it->second.local_number);
  const auto n = next_local_number(in_use);
  TabInfo info;
  info.local_number = n;
  add_session_tab(local_title(ws_.language(), n), session_id, TabEntry{}, std::move(info));
}

std::uint8_t WorkspaceLayout::tab_status(const SessionTab& t) const {
  auto it = tab_info_.find(t.tab_key);
  const bool local = it == tab_info_.end() || it->second.route.empty();
  if (local) return !actions_ || actions_->live(t.session_id) ? kLocalRunning : kLocalExited;
  return actions_ ? actions_->tab_status(t.session_id) : std::uint8_t(kNotConnected);
}

// ---------------------------------------------------------------- tabs

std::vector<TabOrder> WorkspaceLayout::tab_orders() const {
  std::vector<TabOrder> out;
  for (const auto& t : ws_.tabs()) {
    auto it = tab_info_.find(t.tab_key);
    out.push_back({t.tab_key, it == tab_info_.end() ? 0 : it->second.order});
  }
  return out;
}

void WorkspaceLayout::reorder_tabs(const QString& dragged, const QString& target) {
  auto orders = tab_orders();
  workspace::reorder_tabs(orders, dragged.toULongLong(), target.toULongLong());
  for (const auto& o : orders) tab_info_[o.tab_key].order = o.order;
  notify();
}

bool WorkspaceLayout::cycle_tab(bool next) {
  std::optional<RingPlace> current;
  if (auto a = ws_.active_tab(); a && *a < ws_.tabs().size()) current = RingPlace{RingPlace::tab, *a};
  else if (chosen_row_) current = RingPlace{RingPlace::session_row, *chosen_row_};
  const bool editor = ws_.host_editor() || ws_.group_editor() || ws_.snippet_editor() || ws_.tunnel_editor() ||
                      ws_.new_key_form();
  auto step = workspace::cycle_tab(tab_orders(), session_rows_, current, editor, next);
  if (step.target) {
    if (step.target->kind == RingPlace::tab) {
      chosen_row_.reset();
      ws_.activate_tab(int(step.target->index));
    } else {
      chosen_row_ = step.target->index;
      ws_.show_hosts();  // leaves the tab view; the sessions page shows the chosen row
      notify();
    }
  }
  return step.consumed;
}

std::string WorkspaceLayout::shown_title(const SessionTab& t) const {
  auto it = tab_info_.find(t.tab_key);
  return it != tab_info_.end() && !it->second.user_name.empty() ? it->second.user_name : t.title;
}

void WorkspaceLayout::rename_tab(const QString& key, const QString& text) {
  const auto k = key.toULongLong();
  auto& tabs = ws_.tabs();
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].tab_key != k) continue;
    tab_info_[k].user_name = text.trimmed().toStdString();
    ws_.activate_tab(int(i));
    notify();
    return;
  }
}

QVariantList WorkspaceLayout::tab_menu(const QString& key) const {
  const auto k = key.toULongLong();
  auto order = display_order(tab_orders());
  auto at = std::find(order.begin(), order.end(), k);
  if (at == order.end()) return {};
  auto info = tab_info_.find(k);
  QVariantList out;
  for (auto e : tab_menu_entries(std::size_t(at - order.begin()), order.size(),
                                 info != tab_info_.end() && !info->second.user_name.empty()))
    out.push_back(QVariantMap{{"key", qs(e)}, {"text", qs(i18n::tr(ws_.language(), e))}});
  return out;
}

void WorkspaceLayout::run_tab_menu(const QString& key, const QString& entry) {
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
  if (!closing_tab_)
    for (std::size_t i = 0; i < ws_.tabs().size(); ++i)
      if (ws_.tabs()[i].tab_key == k) ws_.activate_tab(int(i));
  notify();
}

void WorkspaceLayout::toggle_full_screen() { ws_.run_menu_item(int(MenuItem::full_screen)); }

void WorkspaceLayout::open_sync_settings() { ws_.open_settings(4); }

bool WorkspaceLayout::confirm_close() {
  CloseInputs in;
  in.unsaved_draft = ws_.has_unsaved_draft();
  in.waits = ws_.wait_count();
  in.dialog_open = ws_.dialog().has_value();
  in.dialog_is_close_confirmation = ws_.dialog() && ws_.dialog()->kind == DialogKind::Quit;
  for (const auto& t : ws_.tabs()) {
    auto s = tab_status(t);
    in.unfinished_tab |= s != kNotConnected && s != kLocalExited;
  }
  in.connections = !attempts_.empty();
  switch (close_check(in)) {
    case CloseVerdict::close_now: return true;
    case CloseVerdict::refuse:
    case CloseVerdict::keep_confirm: return false;
    case CloseVerdict::ask_draft:
      if (ws_.menu_open()) ws_.close_menu_bar();
      ws_.guarded([this](Workspace& w) {
        if (confirm_close()) w.quit();
      });
      return false;
    case CloseVerdict::ask_confirm: {
      if (ws_.menu_open()) ws_.close_menu_bar();
      ModalDialog d;
      d.kind = DialogKind::Quit;
      quit_texts(d);
      if (ws_.dialog()) d.displaced = std::make_shared<ModalDialog>(*ws_.dialog());
      ws_.raise_dialog(std::move(d));
      ws_.notify();
      return false;
    }
  }
  return false;
}

// ---------------------------------------------------------------- split

void WorkspaceLayout::split_active_tab(int axis) {
  auto a = ws_.active_tab();
  if (!a || *a >= ws_.tabs().size()) return;
  std::vector<std::uint64_t> keys;
  for (const auto& t : ws_.tabs()) keys.push_back(t.tab_key);
  auto step = split_walk(keys, ws_.tabs()[*a].tab_key, split_, axis == 1 ? SplitAxis::down : SplitAxis::right);
  restored_split_.clear();  // the user's split from now on
  split_ = step.split;
  if (step.needs_new_shell) {
    split_join_pending_ = true;
    ws_.new_local_shell();
  }
  notify();
}

void WorkspaceLayout::drop_stale_broadcast() {
  // Broadcast only while the shown tab is one of at least two members.
  if (!split_ || !split_->broadcast) return;
  auto a = ws_.active_tab();
  const bool member = a && *a < ws_.tabs().size() &&
                      std::find(split_->members.begin(), split_->members.end(), ws_.tabs()[*a].tab_key) !=
                          split_->members.end();
  if (member && split_->members.size() >= 2) return;
  split_->broadcast = false;
  if (actions_) actions_->set_broadcast(false);
}

void WorkspaceLayout::start_broadcast() {
  if (!split_) return;
  split_->broadcast = true;
  if (actions_) actions_->set_broadcast(true);
  notify();
}

void WorkspaceLayout::stop_broadcast() {
  if (!split_) return;
  split_->broadcast = false;
  if (actions_) actions_->set_broadcast(false);
  notify();
}

void WorkspaceLayout::leave_split(const QString& key) {
  if (!split_) return;
  split_ = split_->without_member(key.toULongLong());
  notify();
}

void WorkspaceLayout::focus_split(const QString& key) {
  const auto k = key.toULongLong();
  for (std::size_t i = 0; i < ws_.tabs().size(); ++i)
    if (ws_.tabs()[i].tab_key == k) return ws_.activate_tab(int(i));
}

bool WorkspaceLayout::move_panel(bool next) {
  const auto a = ws_.active_tab();
  if (!split_ || split_->members.size() < 2 || !a || *a >= ws_.tabs().size()) return false;
  const auto& m = split_->members;
  const auto at = std::find(m.begin(), m.end(), ws_.tabs()[*a].tab_key);
  if (at == m.end()) return false;
  const auto i = std::size_t(at - m.begin());
  const auto to = next ? (i + 1) % m.size() : (i + m.size() - 1) % m.size();
  focus_split(QString::number(m[to]));
  return true;
}

bool WorkspaceLayout::open_find() {
  const auto a = ws_.active_tab();
  if (!panes_ || !a || *a >= ws_.tabs().size() || ws_.tabs()[*a].session_id.empty()) return false;
  QMetaObject::invokeMethod(panes_, "open_search", Q_ARG(QString, QString::number(ws_.tabs()[*a].tab_key)));
  return true;
}

// ---------------------------------------------------------------- recovery

void WorkspaceLayout::retry_recovery() {
  if (auto a = ws_.active_tab(); a && *a < ws_.tabs().size() && actions_)
    actions_->retry_recovery(ws_.tabs()[*a].session_id);
}

void WorkspaceLayout::stop_recovery() {
  if (auto a = ws_.active_tab(); a && *a < ws_.tabs().size() && actions_)
    actions_->stop_recovery(ws_.tabs()[*a].session_id);
  notify();
}

// ---------------------------------------------------------------- frame

QVariantMap WorkspaceLayout::topBar(double width) const {
  const auto p = top_bar_pieces(float(width));
  const auto lang = ws_.language();
  auto sync_text = qs(i18n::tr(lang, sync_state_key(sync_code_, sync_pending_)));
  return {{"searchLabel", p.search_label},
          {"sync", p.sync},
          {"syncLabel", p.sync_label && sync_code_.has_value()},
          {"syncText", sync_code_ ? sync_text : qs(i18n::tr(lang, "settings.nav.sync_and_devices"))},
          {"fullScreen", p.full_screen}};
}

bool WorkspaceLayout::sidebarHostArea(double height) const {
  return !hosts_in_front() && !side_rows_.rows().empty() && sidebar_tall_enough(float(height));
}

void WorkspaceLayout::toggle_sidebar() {
  sidebar_collapsed_ = !sidebar_collapsed_;
  if (sidebar_collapsed_) ws_.focus_active_terminal();
  notify();
}

void WorkspaceLayout::cancel_connect() {
  if (!shown_connection_) {
    if (auto page = ws_.current_host_page(); page && page_cancel_) page_cancel_(*page);
    return;
  }
  const auto h = *shown_connection_;
  std::erase_if(attempts_, [&](auto& a) { return a.host == h; });
  if (actions_) actions_->drop_attempt(h);
  shown_connection_.reset();
  ws_.clear_page_state();
  ws_.show_hosts();
  rebuild_rows();
  notify();
}

QString WorkspaceLayout::group_filter_label() const {
  const auto lang = ws_.language();
  switch (filter_.mode) {
    case GroupFilterMode::all: return qs(i18n::tr(lang, "groups.clear_filter"));
    case GroupFilterMode::ungrouped: return qs(i18n::tr(lang, "sidebar.other_hosts"));
    case GroupFilterMode::group:
      for (const auto& g : groups_)
        if (g.entry.id == filter_.group) return safe(g.path);
  }
  return {};
}

QString WorkspaceLayout::chip_label() const {
  if (filter_.mode == GroupFilterMode::all || hosts_in_front()) return {};
  if (filter_.mode == GroupFilterMode::group)
    for (const auto& g : groups_)
      if (g.entry.id == filter_.group) return safe(g.path);
  return qs(i18n::tr(ws_.language(), "sidebar.other_hosts"));
}

QString WorkspaceLayout::hint() const {
  return qs(i18n::tr(ws_.language(), empty_state_key(hosts_, page_rows_.rows().empty()
                                                                 ? std::vector<HostSection>{}
                                                                 : std::vector<HostSection>(1))));
}

QString WorkspaceLayout::content() const {
  // First match wins, as the main column picks its content.
  auto& ws = const_cast<Workspace&>(ws_);
  if (ws.current_host_page()) return QStringLiteral("busy");
  if (ws.host_editor()) return QStringLiteral("host-editor");
  if (ws.active_tab() && *ws.active_tab() < ws.tabs().size()) return QStringLiteral("terminal");
  if (ws.group_editor()) return QStringLiteral("group-editor");
  if (ws.new_key_form()) return QStringLiteral("new-key");
  if (ws.tunnel_editor()) return QStringLiteral("tunnels-page");
  if (ws.snippet_editor()) return QStringLiteral("snippets-page");
  if (ws.keys_page_shown()) return QStringLiteral("keys-page");
  return QStringLiteral("hosts");
}

bool WorkspaceLayout::hosts_in_front() const {
  auto& ws = const_cast<Workspace&>(ws_);
  const bool tab = ws.active_tab() && *ws.active_tab() < ws.tabs().size();
  return !tab && !ws.current_host_page() && !ws.host_editor() && !ws.group_editor() && !ws.new_key_form() &&
         !ws.snippet_editor() && !ws.tunnel_editor() && !ws.keys_page_shown() && !shown_connection_;
}

QVariantList WorkspaceLayout::sections_q() const {
  auto& ws = const_cast<Workspace&>(ws_);
  const bool tab = ws.active_tab() && *ws.active_tab() < ws.tabs().size();
  const bool other_page = ws.snippet_editor() || ws.tunnel_editor();
  struct S {
    const char* id;
    const char* key;
    bool active;
  };
  const S s[] = {
      {"hosts", "nav.hosts", !ws.keys_page_shown() && !other_page},
      {"nav-sessions", "nav.sessions", false},
      {"nav-files", "nav.files", false},
      {"nav-keys", "nav.keys", ws.keys_page_shown() && !ws.current_host_page() && (!tab || ws.host_editor())},
      {"nav-snippets", "nav.snippets", bool(ws.snippet_editor())},
      {"nav-tunnels", "nav.tunnels", bool(ws.tunnel_editor())},
  };
  QVariantList out;
  for (const auto& x : s)
    out.push_back(QVariantMap{{"id", x.id}, {"text", qs(i18n::tr(ws_.language(), x.key))}, {"active", x.active}});
  return out;
}

QVariantList WorkspaceLayout::tab_strip_q() const {
  const auto lang = ws_.language();
  const auto& tabs = ws_.tabs();
  QVariantList out;
  auto order = display_order(tab_orders());
  for (auto key : order) {
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i].tab_key != key) continue;
      const auto title = shown_title(tabs[i]);
      const auto status = tab_status(tabs[i]);
      const auto status_text = i18n::tr(lang, status_key(status));
      out.push_back(QVariantMap{{"kind", "live"},
                                {"id", QStringLiteral("tab-strip-%1").arg(key)},
                                {"key", QString::number(key)},
                                {"index", int(i)},
                                {"title", safe(title)},
                                {"status", int(status)},
                                {"statusText", qs(status_text)},
                                {"tooltip", safe(title + " · " + status_text)},
                                {"selected", ws_.active_tab() == i}});
    }
  }
  for (std::size_t i = 0; i < restored_.size(); ++i) {
    auto name = i18n::tr(lang, "a11y.tab.restored");
    i18n::replace_all(name, "{title}", restored_[i].title);
    out.push_back(QVariantMap{{"kind", "restored"},
                              {"id", QString::fromStdString("restored-" + restored_[i].id.to_string())},
                              {"index", int(i)},
                              {"title", safe(restored_[i].title)},
                              {"status", 0},
                              {"statusText", qs(i18n::tr(lang, status_key(0)))},
                              {"tooltip", safe(name)},
                              {"selected", false}});
  }
  const auto labels = connection_labels(attempts_);
  const bool prompt_open = ws_.dialog() && ws_.dialog()->kind == DialogKind::Prompt;
  for (std::size_t i = 0; i < attempts_.size(); ++i) {
    const bool shown = shown_connection_ == attempts_[i].host;
    const auto status = attempt_status(attempts_[i], shown, prompt_open);
    const auto status_text = i18n::tr(lang, status_key(status));
    out.push_back(QVariantMap{{"kind", "connecting"},
                              {"id", QString::fromStdString("connecting-tab-" + attempts_[i].host.to_string())},
                              {"hostId", QString::fromStdString(attempts_[i].host.to_string())},
                              {"title", safe(labels[i])},
                              {"status", int(status)},
                              {"statusText", qs(status_text)},
                              {"tooltip", safe(labels[i] + " · " + status_text)},
                              {"selected", shown}});
  }
  return out;
}

QVariantMap WorkspaceLayout::terminal_q() const {
  auto a = ws_.active_tab();
  if (!a || *a >= ws_.tabs().size()) return {};
  const auto& t = ws_.tabs()[*a];
  const auto lang = ws_.language();
  auto it = tab_info_.find(t.tab_key);
  const TabInfo info = it == tab_info_.end() ? TabInfo{} : it->second;
  HeaderState h;
  h.remote = !info.route.empty();
  h.live = actions_ ? actions_->live(t.session_id) : !h.remote;
  h.recording = info.recording;
  const bool member = split_ && std::find(split_->members.begin(), split_->members.end(), t.tab_key) !=
                                    split_->members.end();
  h.broadcast_offer = member && split_->members.size() >= 2 && !split_->broadcast;
  QVariantList buttons;
  for (const auto& b : header_buttons(h)) buttons.push_back(QString::fromStdString(b));
  QVariantMap m{{"key", QString::number(t.tab_key)},
                {"title", safe(shown_title(t))},
                {"route", safe(info.route)},
                {"buttons", buttons},
                {"recording", info.recording},
                {"remote", h.remote},
                {"hostId", info.host ? qs(info.host->to_string()) : QString()},
                {"status", qs(i18n::tr(lang, status_bar_key(tab_status(t), false)))}};
  // Only a connection recovers: a local shell never shows the banner.
  const auto rv = actions_ && h.remote ? actions_->recovery(t.session_id) : RecoveryView{};
  const auto banner = recovery_banner(lang, rv, now_ms_());
  if (banner.shown)
    m["recovery"] = QVariantMap{{"title", qs(banner.title)}, {"detail", qs(banner.detail)}, {"retry", banner.retry}};
  if (member && split_->members.size() > 1) {
    QVariantList members;
    for (auto k : split_->members)
      for (std::size_t i = 0; i < ws_.tabs().size(); ++i)
        if (ws_.tabs()[i].tab_key == k)
          members.push_back(QVariantMap{{"key", QString::number(k)},
                                        {"title", safe(shown_title(ws_.tabs()[i]))},
                                        {"active", i == *a}});
    auto text = i18n::tr(lang, "terminal.broadcast.active");
    i18n::replace_all(text, "{count}", std::to_string(split_->members.size()));
    m["split"] = QVariantMap{{"axis", int(split_->axis)},
                             {"broadcast", split_->broadcast},
                             {"broadcastText", qs(text)},
                             {"members", members}};
  }
  return m;
}

QVariantMap WorkspaceLayout::failure_q() const {
  if (!failure_) return {};
  const auto* h = find_host(failure_->host);
  if (!h) return {};
  auto v = connection_error_view(ws_.language(), h->name, *failure_);
  if (auto r = refusal_details(failure_->error)) {
    auto k = key_review_view(ws_.language(), *failure_, *r);
    return {{"hostId", QString::fromStdString(h->id.to_string())}, {"keyReview", true}, {"title", qs(k.title)},
            {"endpoint", qs(k.endpoint)}, {"detail", qs(k.detail)}, {"keyCaption", qs(k.key_caption)},
            {"keyText", qs(k.key_text)}, {"reviewLabel", qs(k.review_label)}, {"changed", k.changed},
            {"previousCaption", qs(k.previous_caption)}, {"previousText", qs(k.previous_text)}};
  }
  return {{"hostId", QString::fromStdString(h->id.to_string())},
          {"keyReview", false},
          {"title", safe(v.title)},
          {"signIn", v.sign_in_accent},
          {"endpoint", safe(v.endpoint)},
          {"detail", qs(v.detail)},
          {"attempt", qs(v.attempt_line)}};
}

QVariantMap WorkspaceLayout::saved_notice_q() const {
  if (!saved_notice_) return {};
  const auto lang = ws_.language();
  const auto& n = *saved_notice_;
  const auto N = n.saved_ids.size(), H = n.hidden_ids.size();
  std::string title;
  if (N == 1) {
    title = i18n::tr(lang, "hosts.saved_one");
    i18n::replace_all(title, "{host}", n.first_name);
  } else {
    title = i18n::tr(lang, "hosts.saved_many");
    i18n::replace_all(title, "{count}", std::to_string(N));
  }
  const std::string where = n.hidden_by_group ? "group" : "search";
  std::string detail;
  if (H == 0) {
  } else if (n.showing_hidden) {
    detail = i18n::plural(lang, "hosts.saved_showing", H);
  } else if (N == 1) {
    detail = i18n::tr(lang, "hosts.saved_outside_" + where);
  } else if (H == N) {
    detail = i18n::tr(lang, "hosts.saved_outside_" + where + "_all");
  } else {
    detail = i18n::plural(lang, "hosts.saved_outside_" + where + "_some", H);
  }
  std::string action;
  if (H > 0)
    action = n.showing_hidden ? (n.hidden_by_group ? "hosts.saved_back_group" : "hosts.saved_back") : "hosts.saved_show";
  return {{"title", safe(title)},
          {"detail", qs(detail)},
          {"action", qs(i18n::tr(lang, action))},
          {"actionId", n.showing_hidden ? "saved-hosts-back" : "saved-hosts-show"}};
}

}  // namespace korvane::desktop::workspace
