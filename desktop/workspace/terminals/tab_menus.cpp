// The active tab as the Edit and Session menus act on it: its terminal's own
// actions, the reconnect of a waiting recovery, the disconnect question, and
// the ways on from a herdr pane whose stream ended.
#include <algorithm>

#include "common/display_safe.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

namespace {
const SessionTab* active(TabsSummary& tabs) {
  auto a = tabs.active_tab();
  return a && *a < tabs.tabs().size() ? &tabs.tabs()[*a] : nullptr;
}
}  // namespace

bool TerminalTabs::active_tab_remote() const {
  const auto* t = active(tab_summary_);
  auto it = t ? tab_info_.find(t->tab_key) : tab_info_.end();
  return it != tab_info_.end() && !it->second.route.empty();
}

bool TerminalTabs::active_tab_live() const {
  const auto* t = active(tab_summary_);
  return t && !t->session_id.empty() && actions_ && actions_->live(t->session_id);
}

bool TerminalTabs::reconnect_offered() const {
  if (!active_tab_remote() || !actions_) return false;
  const auto k = actions_->recovery(active(tab_summary_)->session_id).kind;
  return k == RecoveryView::backoff || k == RecoveryView::waiting_network || k == RecoveryView::awaiting_user ||
         reconnect_ended_offered();
}

void TerminalTabs::reconnect() {
  const auto* t = active(tab_summary_);
  if (!t) return;
  if (!reconnect_ended_offered()) return retry_recovery();
  const auto host = *active_tab_host();
  const auto key = t->tab_key;
  // The tab's connection still stands (another terminal or the Files page
  // keeps it): a new shell on it, in this tab. Else the host is dialled anew,
  // also beside a live tab of the same host.
  reconnecting_[host] = key;
  const bool reopening = actions_->reopen_in_tab(
      t->session_id, std::nullopt, [this, host, key, alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> id) {
        if (!alive.lock()) return;
        auto r = reconnecting_.find(host);
        if (r == reconnecting_.end() || r->second != key) {
          // Another session of the host took the tab meanwhile: this shell has no tab.
          if (id && actions_) actions_->close_session(*id);
          return;
        }
        reconnecting_.erase(r);
        if (id) reopened_in_tab(key, *id);
        else notify();
      });
  if (reopening) return notify();
  reconnecting_.erase(host);
  dial_in_place(host, key, true);
}

void TerminalTabs::dial_in_place(const RecordId& host, std::uint64_t tab_key, bool another) {
  reconnecting_[host] = tab_key;
  open_host(QString::fromStdString(host.to_string()), another);
  // The draft guard may have held the dial back; nothing waits then.
  if (!shown_connection_ || *shown_connection_ != host) reconnecting_.erase(host);
}

void TerminalTabs::herdr_tab_opened(const std::string& session_id, HerdrTab tab) {
  for (const auto& t : tab_summary_.tabs())
    if (t.session_id == session_id)
      if (auto it = tab_info_.find(t.tab_key); it != tab_info_.end()) it->second.herdr = std::move(tab);
  notify();
}

bool TerminalTabs::herdr_ended() const {
  const auto* t = active(tab_summary_);
  auto it = t ? tab_info_.find(t->tab_key) : tab_info_.end();
  // A connection given up (its retries stopped or failed) ends the pane's stream as well.
  return it != tab_info_.end() && it->second.herdr && it->second.host && actions_ &&
         (!actions_->live(t->session_id) || tab_status(*t) == kNotConnected);
}

void TerminalTabs::reopen_herdr() { herdr_way_on(true); }

void TerminalTabs::replace_missing_session() { herdr_way_on(false); }

void TerminalTabs::herdr_way_on(bool reopen) {
  if (!herdr_ended() || !herdr_ended_ || tab_summary_.locked()) return;
  const auto* t = active(tab_summary_);
  const auto& info = tab_info_.at(t->tab_key);
  // A host being dialled already: the busy page shows it.
  if (!saved_hosts_.find_host(*info.host) || reconnecting_.contains(*info.host)) return;
  if (reopen && actions_ && !actions_->herdr_reopenable(*info.host, info.herdr->key)) return;
  const HerdrEnded e{*info.host, *info.herdr, t->tab_key, t->session_id, reopen};
  herdr_ended_(e);
}

void TerminalTabs::replace_with_next(const RecordId& host, std::uint64_t tab_key) {
  if (tab_info_.contains(tab_key)) reconnecting_[host] = tab_key;
}

std::optional<RecordId> TerminalTabs::active_tab_host() const {
  const auto* t = active(tab_summary_);
  auto it = t ? tab_info_.find(t->tab_key) : tab_info_.end();
  if (it == tab_info_.end() || it->second.route.empty()) return std::nullopt;
  return it->second.host;
}

bool TerminalTabs::terminal_action(const QString& action) {
  const auto* t = active(tab_summary_);
  if (!panes_ || !t || t->session_id.empty() || tab_summary_.locked()) return false;
  QStringList keys{QString::number(t->tab_key)};
  // The font size goes to the tab's every pane: the split it is shown in.
  if ((action == "larger" || action == "smaller") && split_ &&
      std::find(split_->members.begin(), split_->members.end(), t->tab_key) != split_->members.end()) {
    keys.clear();
    for (auto k : split_->members) keys << QString::number(k);
  }
  for (const auto& k : keys) QMetaObject::invokeMethod(panes_, "terminal_action", Q_ARG(QString, k), Q_ARG(QString, action));
  return true;
}

void TerminalTabs::ask_disconnect() {
  auto a = tab_summary_.active_tab();
  if (!a || *a >= tab_summary_.tabs().size() || disconnecting_ || wait_layer_.wait_count() > 0 || modal_.dialog())
    return;
  const auto& t = tab_summary_.tabs()[*a];
  auto it = tab_info_.find(t.tab_key);
  if (it == tab_info_.end() || it->second.route.empty() || !actions_ || !actions_->live(t.session_id)) return;
  disconnecting_ = t.session_id;
  ModalDialog d;
  d.kind = DialogKind::Disconnect;
  d.session_id = t.session_id;
  d.title_key = "menu.session.disconnect_confirm";
  d.title = i18n::tr(tab_summary_.language(), d.title_key);
  // The connection closes for every tab on it: the question names its host, not the tab.
  const auto* h = it->second.host ? saved_hosts_.find_host(*it->second.host) : nullptr;
  i18n::replace_all(d.title, "{host}", display_safe(h ? h->name : shown_title(t)));
  d.body = i18n::tr(tab_summary_.language(), "menu.session.disconnect_detail");
  d.on_cancel = [this] { answer_disconnect(false); };
  modal_.raise_dialog(std::move(d));
}

void TerminalTabs::answer_disconnect(bool disconnect) {
  auto id = std::exchange(disconnecting_, std::nullopt);
  if (!id) return;
  modal_.take_dialog(DialogKind::Disconnect);
  if (disconnect && actions_) {
    // Every tab on the connection ends with it; Reconnect brings them back together.
    const auto ended = actions_->on_same_connection(*id);
    std::optional<RecordId> host;
    std::vector<std::uint64_t> keys;
    for (const auto& t : tab_summary_.tabs()) {
      if (std::find(ended.begin(), ended.end(), t.session_id) == ended.end()) continue;
      if (auto info = tab_info_.find(t.tab_key); info != tab_info_.end() && info->second.host) {
        host = info->second.host;
        keys.push_back(t.tab_key);
      }
    }
    if (host) disconnected_[*host] = std::move(keys);
    actions_->disconnect(*id);
  }
  notify();
}

}  // namespace korvane::desktop::workspace
