// What the tab strip and the terminal area show: the strip's entries (live,
// restored and connecting tabs), the shown terminal's header, split and
// recovery banner, and the connection failure the host list draws.
#include <algorithm>

#include "common/display_safe.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/layout_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "vault/records/host.h"
#include "desktop/workspace/terminals/key_review.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

using namespace layout_text;

// Joins three sources into one list, in a fixed order: live tabs in display order, then restored
// tabs, then connection attempts. The kind field tells them apart. An index counts within its own
// source, so the first live tab and the first restored tab can both carry index 0. Connecting
// entries have no index and are told apart by hostId.
QVariantList TerminalTabs::tab_strip_q() const {
  const auto lang = tab_summary_.language();
  const auto& tabs = tab_summary_.tabs();
  QVariantList out;
  auto order = display_order(tab_orders());
  for (auto key : order) {
    // The order holds tab keys, but index must be the position in tab_summary_.tabs(), so each key
    // is looked up there. With tabs keyed 7 and 9 shown in the order 9, 7, the entries carry index
    // 1 and then 0. A key without a tab adds no entry.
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
                                {"selected", tab_summary_.active_tab() == i}});
    }
  }
  // A restored tab has no session behind its entry: its status is fixed at 0 and it is never
  // marked selected.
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
  // Labels are made for the whole of attempts_, refused ones included, because labels[i] is paired
  // with attempts_[i] below. Dropping the refused attempts first would shift the labels onto the
  // wrong hosts.
  const auto labels = connection_labels(attempts_);
  const bool prompt_open = modal_.dialog() && modal_.dialog()->kind == DialogKind::Prompt;
  for (std::size_t i = 0; i < attempts_.size(); ++i) {
    if (attempts_[i].refused) continue;  // its question was refused: it is ending
    // With no connection shown the optional is empty and equals no host, so this is false for each
    // attempt.
    const bool shown = shown_connection_ == attempts_[i].host;
    // Chosen only while its page is in front: another page or tab shown leaves it as any other tab.
    const bool in_front = shown && nav_.current_host_page() == attempts_[i].host.to_string();
    // The status depends on shown, not on in_front: an attempt whose page is covered by another
    // loses its selection but keeps its status.
    const auto status = attempt_status(attempts_[i], shown, prompt_open);
    const auto status_text = i18n::tr(lang, status_key(status));
    out.push_back(QVariantMap{{"kind", "connecting"},
                              {"id", QString::fromStdString("connecting-tab-" + attempts_[i].host.to_string())},
                              {"hostId", QString::fromStdString(attempts_[i].host.to_string())},
                              // Connected, waiting for a pick: the tab is the host's by name.
                              {"title", safe(attempts_[i].choosing && !attempts_[i].host_name.empty()
                                                 ? attempts_[i].host_name
                                                 : labels[i])},
                              {"status", int(status)},
                              {"statusText", qs(status_text)},
                              {"tooltip", safe(labels[i] + " · " + status_text)},
                              {"selected", in_front}});
  }
  return out;
}

namespace {

// Shared by the shown tab and the host list, so both draw a refused key from the same fields. The
// caller adds what differs: tab_key_review sets retry, failure_q sets hostId. reviewHost carries
// the refusal's own host string, not a display form of it.
QVariantMap key_review_map(const KeyReviewView& k, const HostKeyRefusal& r) {
  return {{"keyReview", true}, {"title", qs(k.title)}, {"endpoint", qs(k.endpoint)}, {"detail", qs(k.detail)},
          {"keyCaption", qs(k.key_caption)}, {"keyText", qs(k.key_text)}, {"reviewLabel", qs(k.review_label)},
          {"changed", k.changed}, {"previousCaption", qs(k.previous_caption)}, {"previousText", qs(k.previous_text)},
          {"reviewHost", qs(r.host)}, {"station", qs(k.station_line)}, {"copyText", qs(k.copy_text)}};
}

}  // namespace

std::optional<HostKeyRefusal> TerminalTabs::tab_refusal(const SessionTab& t) const {
  // Only while the recovery stands still: a retry running shows its own state.
  if (!actions_ || tab_status(t) != kNotConnected) return std::nullopt;
  // A session without a recorded failure, and one whose failure is not a host key refusal, both
  // come back as nullopt.
  auto e = actions_->connection_failure(t.session_id);
  return e ? refusal_details(*e) : std::nullopt;
}

// Builds the review for a tab from its session's failure, in the form that key_review_view also
// takes for a first connection. An empty map means there is nothing to review, which is what
// terminal_q tests for.
QVariantMap TerminalTabs::tab_key_review(const SessionTab& t, const TabInfo& info) const {
  auto r = tab_refusal(t);
  if (!r) return {};
  // The failure is read a second time and dereferenced directly. That rests on tab_refusal having
  // just found one for the same session, so its check has to stay ahead of this line.
  ConnectionFailure f{*actions_->connection_failure(t.session_id), info.route, info.host.value_or(RecordId{}), {}};
  // The station is a saved host's id. When the refusal names none, or the host is no longer saved,
  // the view gets an empty name.
  const auto* at = r->station ? saved_hosts_.find_host(*r->station) : nullptr;
  auto m = key_review_map(key_review_view(tab_summary_.language(), f, *r, at ? std::string_view(at->name) : std::string_view()), *r);
  m["retry"] = true;
  return m;
}

void TerminalTabs::host_key_replaced(const std::string& host) {
  // Every tab whose recovery that server's key stopped tries again, now past the known hosts.
  if (!actions_) return;
  // A tab is retried only if its refusal names exactly this host string; tabs stopped by other
  // errors are left alone.
  for (const auto& t : tab_summary_.tabs())
    if (auto r = tab_refusal(t); r && r->host == host) actions_->retry_recovery(t.session_id);
  notify();
}

// Describes the active tab, or gives an empty map when none is active or its index is past the
// end. The keys herdrGone, recovery, keyReview and split are present only when they apply, so
// their absence is the signal to draw nothing.
QVariantMap TerminalTabs::terminal_q() const {
  auto a = tab_summary_.active_tab();
  if (!a || *a >= tab_summary_.tabs().size()) return {};
  const auto& t = tab_summary_.tabs()[*a];
  const auto lang = tab_summary_.language();
  auto it = tab_info_.find(t.tab_key);
  // A tab without an entry gets a default TabInfo, so the reads below need no check of their own.
  const TabInfo info = it == tab_info_.end() ? TabInfo{} : it->second;
  HeaderState h;
  // A route is what marks a tab as remote; an empty one means a local shell.
  h.remote = !info.route.empty();
  // Without actions_ there is nobody to ask, so a local shell counts as live and a remote tab does
  // not.
  h.live = actions_ ? actions_->live(t.session_id) : !h.remote;
  h.recording = info.recording;
  const bool member = split_ && std::find(split_->members.begin(), split_->members.end(), t.tab_key) !=
                                    split_->members.end();
  // Offered only to a tab inside a split of two or more that is not broadcasting yet.
  h.broadcast_offer = member && split_->members.size() >= 2 && !split_->broadcast;
  h.reconnect = reconnect_ended_offered();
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
  if (herdr_ended()) {
    // Reopen is offered, and its hint said, only while herdr can be started
    // again on the host; else the row says the session ended.
    const bool reopenable = info.host && info.herdr && actions_ && actions_->herdr_reopenable(*info.host, info.herdr->key);
    m["herdrGone"] = QVariantMap{
        {"text", qs(i18n::tr(lang, reopenable ? "session.herdr.reopen_hint" : "session.choose.gone"))},
        {"reopen", reopenable ? qs(i18n::tr(lang, "session.herdr.reopen")) : QString()},
        {"shell", qs(i18n::tr(lang, "session.choose.open_shell"))}};
  }
  // Only a connection recovers: a local shell never shows the banner.
  const auto rv = actions_ && h.remote ? actions_->recovery(t.session_id) : RecoveryView{};
  const auto banner = recovery_banner(lang, rv, now_ms_());
  if (banner.shown)
    m["recovery"] = QVariantMap{{"title", qs(banner.title)}, {"detail", qs(banner.detail)}, {"retry", banner.retry}};
  if (h.remote)
    if (auto k = tab_key_review(t, info); !k.isEmpty()) m["keyReview"] = k;
  // Members are listed in the split's order, not the strip's. With split members 9 and 4, tabs 4
  // and 9, and the first tab active, the list is 9 inactive, then 4 active.
  if (member && split_->members.size() > 1) {
    QVariantList members;
    for (auto k : split_->members)
      for (std::size_t i = 0; i < tab_summary_.tabs().size(); ++i)
        if (tab_summary_.tabs()[i].tab_key == k)
          members.push_back(QVariantMap{{"key", QString::number(k)},
                                        {"title", safe(shown_title(tab_summary_.tabs()[i]))},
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

// Gives the host list one of two shapes, told apart by keyReview: a key review when the host's key
// was refused, otherwise a plain error with its texts. It is empty when there is no failure or the
// failed host is no longer saved.
QVariantMap TerminalTabs::failure_q() const {
  if (!failure_) return {};
  const auto* h = saved_hosts_.find_host(failure_->host);
  if (!h) return {};
  auto v = connection_error_view(tab_summary_.language(), h->name, *failure_);
  if (auto r = refusal_details(failure_->error)) {
    // Relies on key_review() holding a view whenever refusal_details reads failure_ as a refusal;
    // the result is dereferenced unchecked.
    auto m = key_review_map(*key_review(), *r);
    m["hostId"] = QString::fromStdString(h->id.to_string());
    return m;
  }
  return {{"hostId", QString::fromStdString(h->id.to_string())},
          {"keyReview", false},
          {"title", safe(v.title)},
          {"signIn", v.sign_in_accent},
          {"endpoint", safe(v.endpoint)},
          {"detail", qs(v.detail)},
          {"attempt", qs(v.attempt_line)}};
}

}  // namespace korvane::desktop::workspace
