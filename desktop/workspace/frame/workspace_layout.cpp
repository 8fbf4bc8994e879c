/*
 * Works out what the main column, the sidebar and the top bar show, and keeps the notice line with
 * its button. Content, sections and place are computed from the workspace's state on each read;
 * stored here are the notice, the sync status, the sidebar's collapse and the Cancel callback. A
 * change goes out through the workspace's notify(), whose changed() signal is passed on as the
 * layout's own, and the views then read again. Some Workspace methods also live here and hand
 * their calls to the layout, the host list or the terminals.
 */
#include "desktop/workspace/frame/workspace_layout.h"

#include <algorithm>
#include <utility>

#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/layout_text.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/top_bar.h"
#include "desktop/workspace/menus/menu_items.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/menus/menu_bar.h"

namespace korvane::desktop::workspace {

using namespace layout_text;

WorkspaceLayout::WorkspaceLayout(Workspace& ws) : QObject(nullptr), ws_(ws) {
  connect(&ws_, &Workspace::changed, this, &WorkspaceLayout::changed);
}

WorkspaceLayout::~WorkspaceLayout() = default;

// Gives the text wherever the user is now, unlike notice_q(), which is empty away from the
// notice's place. set_error_text() relies on this to recognise its own text.
std::optional<std::string> WorkspaceLayout::notice() const {
  if (!notice_) return std::nullopt;
  return notice_.in(ws_.language());
}

// Does not notify, so the caller has to. Any button is dropped here, which is why
// set_notice_action() must come after this call, not before it.
void WorkspaceLayout::set_notice(i18n::LocalText n) {
  notice_ = std::move(n);
  page_.reset();
  if (notice_) page_ = place();
  action_label_ = {};
  action_ = {};
  // Clearing counts too. A timer keeps the number it was started with: if notice 1 is followed by
  // notice 2, the first timer finds 1 against 2 and leaves the newer notice alone.
  const auto made = ++notices_made_;
  passing_task_.reset();
  if (!notice_ || !notice_.passes()) return;
  // The button is checked when the time is up, not now, because it can only be added after this
  // call. A notice that has one by then stays until it is used or replaced.
  passing_task_ = ws_.clock().after(std::chrono::seconds(6), [this, made] {
    if (made != notices_made_ || action_) return;  // another notice came, or this one got a button
    notice_ = {};
    page_.reset();
    notify();
  });
}

QString WorkspaceLayout::notice_q() const {
  return shown_notice() ? QString::fromStdString(notice_.in(ws_.language())) : QString();
}

QString WorkspaceLayout::notice_action_q() const {
  return shown_notice() && action_ ? QString::fromStdString(action_label_.in(ws_.language())) : QString();
}

void WorkspaceLayout::notify() {
  ws_.notify();  // emits changed() through the connection
}

void WorkspaceLayout::set_sync_indicator(std::optional<std::uint8_t> code, bool pending) {
  // The same status read again causes no redraw.
  if (code == sync_code_ && pending == sync_pending_) return;
  sync_code_ = code;
  sync_pending_ = pending;
  notify();
}

QVariantMap WorkspaceLayout::topBar(double width) const {
  const auto p = top_bar_pieces(float(width));
  const auto lang = ws_.language();
  auto sync_text = qs(i18n::tr(lang, sync_state_key(sync_code_, sync_pending_)));
  // Before the first status there is no code: the label stays off at any width and the text falls
  // back to the name of the settings section.
  return {{"searchLabel", p.search_label},
          {"sync", p.sync},
          {"syncLabel", p.sync_label && sync_code_.has_value()},
          {"syncText", sync_code_ ? sync_text : qs(i18n::tr(lang, "settings.nav.sync_and_devices"))},
          {"fullScreen", p.full_screen}};
}

bool WorkspaceLayout::sidebarHostArea(double height) const {
  // The book holds a host, whatever the search finds: a search that matches
  // nothing keeps its field, so the text can be changed back.
  const auto& hosts = ws_.host_list_control().hosts();
  // The list also holds entries that are not hosts; those alone do not open the area.
  const bool any = std::any_of(hosts.begin(), hosts.end(),
                               [](const HostEntry& e) { return std::holds_alternative<vault::records::Host>(e); });
  return !hosts_in_front() && any && sidebar_tall_enough(float(height));
}

void WorkspaceLayout::toggle_sidebar(bool focus_in_sidebar) {
  sidebar_collapsed_ = !sidebar_collapsed_;
  if (sidebar_collapsed_ && focus_in_sidebar) ws_.focus_active_terminal();
  notify();
}

void WorkspaceLayout::cancel_connect() {
  if (ws_.terminal_control().cancel_shown_attempt()) return;
  // Reached only when no shown attempt was cancelled. The callback's answer is not used, as there
  // is nothing further to try.
  if (auto page = ws_.current_host_page(); page && page_cancel_) page_cancel_(*page);
}

void WorkspaceLayout::toggle_full_screen() { ws_.menu_bar().run_item(int(MenuItem::full_screen)); }

void WorkspaceLayout::open_sync_settings() { ws_.open_settings(4); }

QString WorkspaceLayout::content() const {
  // First match wins, as the main column picks its content.
  auto& ws = const_cast<Workspace&>(ws_);
  // A review of an import stays in front until it is applied or cancelled.
  if (ws.import_page_open()) return QStringLiteral("import-page");
  // Ahead of the host editor, so a connection started while the editor is open shows its progress,
  // and the editor comes back when the page is gone.
  if (ws.current_host_page()) return QStringLiteral("busy");
  if (ws.host_editor()) return QStringLiteral("host-editor");
  // The index is checked against the tab count before it counts as a tab. The host editor above
  // wins over a tab; the pages below show only when no tab is in front.
  if (ws.active_tab() && *ws.active_tab() < ws.tabs().size()) return QStringLiteral("terminal");
  if (ws.group_editor()) return QStringLiteral("group-editor");
  if (ws.new_key_form()) return QStringLiteral("new-key");
  if (ws.files_shown()) return QStringLiteral("files-page");
  if (ws.tunnel_editor()) return QStringLiteral("tunnels-page");
  if (ws.snippet_editor()) return QStringLiteral("snippets-page");
  if (ws.sessions_shown()) return QStringLiteral("sessions-page");
  if (ws.keys_page_shown()) return QStringLiteral("keys-page");
  if (ws.known_hosts_shown()) return QStringLiteral("known-hosts");
  if (ws.onboarding_shown()) return QStringLiteral("onboarding");
  return QStringLiteral("hosts");
}

// Names where the user is, for comparing with the place a notice was set in. The tab with key 7 on
// the main page gives "main/terminal/7"; without a valid tab the last part is 0. The key is used
// rather than the index, since an index can come to mean another tab when one closes.
QString WorkspaceLayout::place() const {
  auto& ws = const_cast<Workspace&>(ws_);
  const auto tab = ws.active_tab() && *ws.active_tab() < ws.tabs().size() ? ws.tabs()[*ws.active_tab()].tab_key : 0;
  return ws.page() + QLatin1Char('/') + content() + QLatin1Char('/') + QString::number(tab);
}

// Stricter than content() in some cases: the settings and a shown connection also count as being
// in front of the hosts, though content() does not ask about them.
bool WorkspaceLayout::hosts_in_front() const {
  auto& ws = const_cast<Workspace&>(ws_);
  const bool tab = ws.active_tab() && *ws.active_tab() < ws.tabs().size();
  // The settings stand in front of every page: the sidebar then offers the hosts and their buttons.
  return !tab && !ws.settings_shown() && !ws.current_host_page() && !ws.host_editor() && !ws.group_editor() && !ws.new_key_form() &&
         !ws.snippet_editor() && !ws.tunnel_editor() && !ws.keys_page_shown() && !ws.files_shown() &&
         !ws.known_hosts_shown() && !ws.sessions_shown() && !ws.terminal_control().shown_connection();
}

void Workspace::set_notice(std::optional<std::string> text) { layout().set_notice(std::move(text)); }
// Clearing the error takes the notice down only if it still reads as that error. With error "A"
// followed by notice "B", clearing "A" leaves "B" standing.
void Workspace::set_error_text(std::optional<std::string> t) {
  auto was = std::exchange(error_text_, std::move(t));
  if (!layout_) return;
  if (error_text_) layout_->set_notice(*error_text_);
  else if (was && layout_->notice() == was) layout_->set_notice(std::nullopt);
}
void Workspace::set_notice(i18n::LocalText text) { layout().set_notice(std::move(text)); }
std::optional<std::string> Workspace::notice() const { return layout_->notice(); }
const vault::records::Host* Workspace::find_host(const RecordId& id) { return host_list_control().find_host(id); }
std::string Workspace::endpoint_of(const RecordId& host) { return host_list_control().endpoint_of(host); }
void Workspace::rebuild_host_rows() { host_list_control().rebuild_rows(); }
void Workspace::set_notice_action(i18n::LocalText label, std::function<void()> act) {
  layout().set_notice_action(std::move(label), std::move(act));
}
bool Workspace::hosts_in_front() const { return layout_->hosts_in_front(); }
const std::vector<HostEntry>& Workspace::listed_hosts() const { return host_list_control().hosts(); }
StatusInputs Workspace::host_status_inputs(std::map<RecordId, std::uint8_t>& levels) const {
  return terminal_control().status_inputs(levels);
}
std::optional<RecordId> Workspace::highlighted_host() const { return terminal_control().highlighted_host(); }
std::optional<RecordId> Workspace::host_of_tab(std::uint64_t tab_key) const {
  return terminal_control().tab_host(tab_key);
}

void Workspace::show_sessions() {
  // Shown behind a connection's page is not in front: the click brings it back.
  if (sessions_shown_ && !active_tab_ && !current_host_page_) return;
  // The lambda repeats this same call. When guarded() returns true, this run stops before changing
  // anything.
  if (guarded([](Workspace& w) { w.show_sessions(); })) return;
  show_hosts();
  sessions_shown_ = true;
  notify();
  focus(kSessionsFocus);
}

QVariantList WorkspaceLayout::sections_q() const {
  auto& ws = const_cast<Workspace&>(ws_);
  const bool tab = ws.active_tab() && *ws.active_tab() < ws.tabs().size();
  // A connection's page (its progress, questions, session chooser) is in front of the page it was opened from.
  const bool connection = ws.current_host_page().has_value();
  const bool front = tab || connection;
  const bool other_page = !connection && (ws.snippet_editor() || ws.tunnel_editor() || ws.files_shown() ||
                                          ws.known_hosts_shown() || ws.sessions_shown());
  // The settings, import and export pages cover the main column: no section is the one in front then.
  const bool covered = ws.page() != QStringLiteral("main");
  struct S {
    const char* id;
    const char* key;
    bool active;
  };
  // Hosts is the fallback: it is marked for any connection, and when neither the keys nor another
  // page is open. With the keys page open under a connection, Hosts is marked and Keys is not.
  // Sessions and files give way to a tab, while snippets and tunnels stay marked beside one.
  const S s[] = {
      {"hosts", "nav.hosts", connection || (!ws.keys_page_shown() && !other_page)},
      {"nav-sessions", "nav.sessions", ws.sessions_shown() && !front},
      {"nav-files", "nav.files", ws.files_shown() && !front},
      {"nav-keys", "nav.keys", ws.keys_page_shown() && !connection && (!tab || ws.host_editor())},
      {"nav-snippets", "nav.snippets", ws.snippet_editor() && !connection},
      {"nav-tunnels", "nav.tunnels", ws.tunnel_editor() && !connection},
  };
  QVariantList out;
  for (const auto& x : s)
    out.push_back(
        QVariantMap{{"id", x.id}, {"text", qs(i18n::tr(ws_.language(), x.key))}, {"active", x.active && !covered}});
  return out;
}

void WorkspaceLayout::run_notice_action() {
  // Taken out first, because set_notice() empties action_. It runs last, so a notice the action
  // sets itself is not wiped by the clearing here.
  auto act = std::move(action_);
  set_notice(i18n::LocalText());
  notify();
  if (act) act();
}

}  // namespace korvane::desktop::workspace
