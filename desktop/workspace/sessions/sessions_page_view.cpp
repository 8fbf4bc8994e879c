// The Sessions page's view models: the filter chips, the groups of cards,
// the host notices, the preview and the approval bar, as the QML view reads them.
#include "desktop/workspace/sessions/sessions_page.h"

#include <algorithm>

#include <QDateTime>

#include "common/display_safe.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/duration_text.h"
#include "desktop/workspace/frame/time_ago.h"

namespace korvane::desktop::workspace::sessions {
namespace {

// The length goes along with the pointer, so a view into the middle of a string converts correctly
// without a terminating null.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Fixed names that groups() hands out as the group's id; they are not translated, unlike the text
// behind group_key(). The return after the switch covers a value outside the enumerators.
const char* group_name(Group g) {
  switch (g) {
    case Group::needs_you: return "NeedsYou";
    case Group::running: return "Running";
    case Group::detached: return "Detached";
  }
  return "Running";
}
const char* group_key(Group g) {
  switch (g) {
    case Group::needs_you: return "sessions.group.needs_you";
    case Group::running: return "sessions.group.running";
    case Group::detached: return "sessions.group.detached_on_server";
  }
  return "sessions.group.running";
}
// The roles of the heading and its dot.
const char* group_role(Group g) {
  switch (g) {
    case Group::needs_you: return "accent";
    case Group::running: return "running";
    case Group::detached: return "text_muted";
  }
  return "text_muted";
}
// card() uses each prefix twice: whole, in front of the escaped key, as the button's id, and
// without its last character as the button's act. "allow-" gives the act "allow", so a prefix must
// end in exactly one separator character.
const char* action_prefix(Action a) {
  switch (a) {
    case Action::approve: return "allow-";
    case Action::deny: return "deny-";
    case Action::reply: return "reply-";
    case Action::open: return "open-";
  }
  return "open-";
}
const char* action_key(Action a) {
  switch (a) {
    case Action::approve: return "action.allow";
    case Action::deny: return "action.deny";
    case Action::reply: return "action.reply";
    case Action::open: return "action.open";
  }
  return "action.open";
}
// Both herdr backends share one label, just as chips() counts them together.
const char* backend_label(Backend b) {
  switch (b) {
    case Backend::tmux: return "tmux";
    case Backend::herdr_tui:
    case Backend::herdr_core: return "Herdr";
    case Backend::plain: return "Shell";
  }
  return "";
}

}  // namespace

// Counts run over all rows, not the filtered ones, so the numbers stay put when the filter
// changes. Plain shells count only towards the total: 3 tmux, 1 herdr_tui, 1 herdr_core and 2
// plain rows give 7, 3 and 2.
QVariantList SessionsPage::chips() const {
  int tmux = 0, herdr = 0;
  for (const auto& r : rows_) {
    if (r.backend == Backend::tmux) ++tmux;
    if (r.backend == Backend::herdr_tui || r.backend == Backend::herdr_core) ++herdr;
  }
  // Without a number the text is left as it is; the agents chip shows no count.
  auto label = [&](const char* key, std::optional<int> n) {
    auto t = text(key);
    if (n) t.replace(QStringLiteral("{count}"), QString::number(*n));
    return t;
  };
  QVariantList out;
  out.push_back(QVariantMap{{"id", "sessions-filter-All"}, {"filter", 0}, {"text", label("sessions.filter.all", total())}});
  out.push_back(QVariantMap{{"id", "sessions-filter-Tmux"}, {"filter", 1}, {"text", label("sessions.filter.tmux", tmux)}});
  out.push_back(QVariantMap{{"id", "sessions-filter-Herdr"}, {"filter", 2}, {"text", label("sessions.filter.herdr", herdr)}});
  out.push_back(QVariantMap{{"id", "sessions-filter-Agents"}, {"filter", 3}, {"text", label("sessions.filter.agents_only", std::nullopt)}});
  return out;
}

// False for an empty list, so the view can tell "no sessions at all" from "the filter hides them
// all".
bool SessionsPage::no_match() const {
  return !rows_.empty() && std::none_of(rows_.begin(), rows_.end(), [&](const Row& r) { return visible(r, filter_); });
}

// Every entry is set for every row, with an empty string where a line does not apply, so the view
// need not test for missing ones. Names and agent texts pass through display_safe before they are
// shown.
QVariantMap SessionsPage::card(const Row& r) const {
  // The escaped form is only for element ids. The raw key goes out as "key", because the selection
  // and the in-flight sets are compared by raw key.
  const auto id = qs(escaped_key(r.key));
  QVariantMap m;
  m["key"] = qs(r.key);
  m["id"] = id;
  m["name"] = qs(display_safe(r.name));
  // The host the session lives on, as the host list names it (none for a host no longer saved).
  QString host;
  if (auto hid = RecordId::parse(r.host_id))
    if (const auto* h = hosts_.find_host(*hid)) host = qs(display_safe(h->name));
  auto windows = i18n::plural(nav_.language(), "sessions.card.window_count", r.windows);
  i18n::replace_all(windows, "{count}", std::to_string(r.windows));
  m["detail"] = qs(kind_line(r, backend_label(r.backend), i18n::tr(nav_.language(), "sessions.card.chip"), windows));
  m["host"] = host;
  // What the agent does, as far as it tells: an error, its request, its work.
  QString agent_line;
  // The first match wins: an error hides a pending request, and a request hides the activity. A
  // request with an empty summary falls through to the activity, so no sentence is shown with a
  // hole in it.
  if (r.agent && r.agent->error) {
    agent_line = text("notify.agent.error");
    agent_line.replace(QStringLiteral("{agent}"), qs(display_safe(r.agent->name)));
  } else if (r.agent && r.agent->pending && !r.agent->pending->summary.empty()) {
    const bool question = r.agent->pending->question;
    agent_line = text(question ? "sessions.card.question" : "sessions.card.wants_to_run");
    agent_line.replace(question ? QStringLiteral("{question}") : QStringLiteral("{command}"),
                       qs(display_safe(r.agent->pending->summary)));
  } else if (r.agent && r.agent->activity) {
    agent_line = text("sessions.card.agent_working_on");
    agent_line.replace(QStringLiteral("{activity}"), qs(display_safe(*r.agent->activity)));
  }
  m["agentLine"] = agent_line;
  QString done;
  // Independent of the agent line above, so a card can carry both. Without a last line the agent's
  // name fills the text.
  if (r.agent && r.agent->done) {
    done = text("sessions.card.done");
    done.replace(QStringLiteral("{activity}"), qs(display_safe(r.agent->last_line.value_or(r.agent->name))));
  }
  m["doneBadge"] = done;
  // Where a detached session was seen last, and when.
  QString seen;
  // A last_seen of 0 means no time is known, and the line stays empty rather than counting from
  // 1970.
  if (r.group == Group::detached && r.last_seen > 0) {
    using S = Row::SeenOn;
    seen = text(r.seen_on == S::this_computer ? "sessions.card.last_seen_this_computer"
                : r.seen_on == S::device      ? "sessions.card.last_seen_on_device"
                                              : "sessions.card.last_seen_elsewhere");
    seen.replace(QStringLiteral("{time}"),
                 qs(time_ago(nav_.language(), QDateTime::currentMSecsSinceEpoch(), r.last_seen)));
    // Filled after the time, so a device name that happens to contain "{time}" is shown as it is.
    // A text without the placeholder is unchanged.
    seen.replace(QStringLiteral("{device}"), qs(display_safe(r.seen_device)));
  }
  m["lastSeen"] = seen;
  // How long its agent has waited, and until when the host's connection is held open.
  QString waiting;
  // The duration is worked out when the card is read, so it moves on only when the view reads the
  // groups again.
  if (r.waiting_since > 0) {
    waiting = text("sessions.card.waiting_for");
    waiting.replace(QStringLiteral("{duration}"),
                    qs(duration_text(nav_.language(), r.waiting_since, QDateTime::currentMSecsSinceEpoch())));
  }
  m["waitingLine"] = waiting;
  QString held;
  // The time of day is given in UTC, not in the computer's own zone.
  if (r.held_until) {
    held = text("sessions.card.held_open");
    held.replace(QStringLiteral("{time}"), qs(utc_time_of_day(*r.held_until)));
  }
  m["heldOpen"] = held;
  m["openHere"] = r.open_here ? text("sessions.card.open_here") : QString();
  m["linkLine"] = reason(r);
  m["agentName"] = r.agent ? qs(display_safe(r.agent->name)) : QString();
  m["selected"] = selected_ && *selected_ == r.key;
  const bool busy = in_flight_.contains(r.key);
  QVariantList buttons;
  // Comes ahead of the offered actions and stays enabled even when the link is down, since
  // reconnecting needs no working link.
  if (r.group == Group::detached)
    buttons.push_back(QVariantMap{{"id", "reconnect-" + id}, {"act", "reconnect"}, {"text", text("action.reconnect")},
                                  {"enabled", true}});
  for (auto a : offered_actions(r)) {
    // While a call for this key runs, only Allow and Deny are disabled, so the card cannot send a
    // second decision. With the link down everything offered here except Open is disabled: a reply
    // with link_down set gives sendable false, while Open stays true.
    const bool decision = a == Action::approve || a == Action::deny;
    // An answer that cannot reach the session is not offered as if it could.
    const bool sendable = a == Action::open || !r.link_down;
    buttons.push_back(QVariantMap{{"id", QString::fromLatin1(action_prefix(a)) + id},
                                  {"act", QString::fromLatin1(action_prefix(a)).chopped(1)},
                                  {"text", text(action_key(a))},
                                  {"enabled", sendable && !(decision && busy)}});
  }
  // Offered for tmux rows in every group, and disabled while the key is in closing_ so that the
  // same session is not closed twice.
  if (r.backend == Backend::tmux)
    buttons.push_back(QVariantMap{{"id", "close-session-" + id}, {"act", "close"},
                                  {"text", text("terminal.tmux.close_session")},
                                  {"enabled", !closing_.contains(r.key)}});
  // Present on every card: where notifying is not offered, or a switch is still under way, the
  // button is disabled instead of left out.
  buttons.push_back(QVariantMap{
      {"id", "notify-" + id},
      {"act", "notify"},
      {"text", text(r.notify_on_done ? "sessions.card.notifies_when_done" : "sessions.card.notify_when_done")},
      {"checked", r.notify_on_done},
      {"enabled", notify_offered(r) && !notify_in_flight_.contains(r.key)}});
  m["buttons"] = buttons;
  return m;
}

// blocked_reason() gives a text key, empty when nothing blocks. The std::string copy provides the
// terminated string text() takes, and lives until that call returns.
QString SessionsPage::reason(const Row& r) const {
  const auto key = blocked_reason(r);
  return key.empty() ? QString() : text(std::string(key).c_str());
}

// Counts all rows whatever the filter, so the badge can show more than the heading of the filtered
// group does.
QString SessionsPage::needs_you_badge() const {
  const auto n = std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.group == Group::needs_you; });
  if (n == 0) return {};
  auto badge = text("sessions.group.count");
  badge.replace(QStringLiteral("{group}"), text(group_key(Group::needs_you)));
  badge.replace(QStringLiteral("{count}"), QString::number(n));
  return badge;
}

// The filter is applied once, then the rows are dealt out by group, keeping their order within
// each. A group left without cards is dropped together with its heading, and the heading counts
// only the cards shown: 4 running rows of which 1 passes the filter give a count of 1.
QVariantList SessionsPage::groups() const {
  QVariantList out;
  const auto rows = listed(filter_);
  for (auto g : {Group::needs_you, Group::running, Group::detached}) {
    QVariantList cards;
    for (const auto* r : rows)
      if (r->group == g) cards.push_back(card(*r));
    if (cards.isEmpty()) continue;
    auto heading = text("sessions.group.count");
    heading.replace(QStringLiteral("{group}"), text(group_key(g)));
    heading.replace(QStringLiteral("{count}"), QString::number(cards.size()));
    out.push_back(QVariantMap{{"id", QString::fromLatin1(group_name(g))},
                              {"heading", heading},
                              {"role", QString::fromLatin1(group_role(g))},
                              {"cards", cards}});
  }
  return out;
}

// A host that cannot be parsed or is no longer saved still gets its notice, under its stored id
// instead of a name.
QStringList SessionsPage::host_notices() const {
  QStringList out;
  for (const auto& host : refused_) {
    QString name = qs(host);
    if (auto hid = RecordId::parse(host))
      if (const auto* h = hosts_.find_host(*hid)) name = qs(display_safe(h->name));
    out.push_back(text("sessions.notice.streamlocal_refused").replace(QStringLiteral("{host}"), name));
  }
  return out;
}

// Without a selected row only the title (empty) and the state "choose" are set; the view must not
// count on the other entries then. "replyTo" is likewise present only when a reply is offered.
QVariantMap SessionsPage::preview() const {
  QVariantMap m;
  const auto* r = selected_row();
  m["title"] = r ? qs(display_safe(r->name)) : QString();
  if (!r) {
    m["state"] = "choose";
    return m;
  }
  // Indexed by the Preview enum, so the order must match it: none reads as "loading", failed (4)
  // as "failed". A new enumerator needs its name at the same position, or the index runs past the
  // end.
  static const char* names[] = {"loading", "lines", "empty", "unavailable", "failed"};
  m["state"] = names[int(preview_)];
  QStringList lines;
  for (const auto& l : lines_) lines.push_back(qs(display_safe(l)));
  m["lines"] = lines;
  const bool reply = offers(*r, Action::reply);
  m["reply"] = reply;
  m["replyKey"] = qs(r->key);
  // Wider than the card's rule: a running call or a broken link marks the whole preview busy, the
  // reply included.
  m["busy"] = in_flight_.contains(r->key) || r->link_down;
  m["linkLine"] = reason(*r);
  m["herdr"] = r->backend == Backend::herdr_tui || r->backend == Backend::herdr_core;
  // The wording without a host is the fallback for a host that is not saved or whose name is only
  // blanks; otherwise the prompt would name nothing.
  if (reply) {
    QString to = text("sessions.preview.reply_to_session");
    if (auto hid = RecordId::parse(r->host_id))
      if (const auto* h = hosts_.find_host(*hid); h && !QString::fromStdString(h->name).trimmed().isEmpty()) {
        to = text("sessions.preview.reply_to");
        to.replace(QStringLiteral("{host}"), qs(display_safe(h->name)));
      }
    to.replace(QStringLiteral("{session}"), qs(display_safe(r->name)));
    m["replyTo"] = to;
  }
  return m;
}

// With no agent waiting only "shown" is set. The agent and its pending request are read without a
// check below, so bar_row() must return only rows that have both.
QVariantMap SessionsPage::approval() const {
  QVariantMap m;
  const auto* r = bar_row();
  m["shown"] = r != nullptr;
  if (!r) return m;
  m["key"] = qs(r->key);
  m["title"] = text("terminal.agent.asks_for_approval");
  m["text"] = qs(display_safe(r->agent->pending->summary));
  m["agent"] = qs(display_safe(r->agent->name));
  const bool busy = in_flight_.contains(r->key);
  QVariantList buttons;
  // Open is passed over: the bar takes only decisions and replies. The ids are fixed because there
  // is one bar at a time.
  for (auto a : offered_actions(*r)) {
    if (a == Action::approve)
      buttons.push_back(QVariantMap{{"id", "approval-allow"}, {"act", "allow"}, {"text", text("action.allow")}, {"enabled", !busy}});
    if (a == Action::deny)
      buttons.push_back(QVariantMap{{"id", "approval-deny"}, {"act", "deny"}, {"text", text("action.deny")}, {"enabled", !busy}});
    if (a == Action::reply)
      buttons.push_back(QVariantMap{{"id", "approval-reply"}, {"act", "reply"}, {"text", text("action.reply")}, {"enabled", !busy}});
  }
  m["buttons"] = buttons;
  // The typed text belongs to one request, not just to one session. If the target is (k1, r1) and
  // the same session now asks with r2, the field counts as closed and its text is withheld, so
  // words meant for r1 do not appear under r2.
  const bool open = bar_target_ && bar_target_->first == r->key && bar_target_->second == r->agent->pending->request_id;
  m["replyOpen"] = open;
  m["replyText"] = open ? bar_text_ : QString();
  m["busy"] = busy;
  return m;
}

}  // namespace korvane::desktop::workspace::sessions
