// The session chooser on a connecting host's page: the sessions its
// connection offers, the user's pick handed to the open that waits for it.
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

bool TerminalTabs::asks_session_choice(const RecordId& host) const {
  return shown_connection_ == host && !background_.contains(host) && !reconnecting_.contains(host);
}

void TerminalTabs::ask_session_choice(const RecordId& host, chooser::ChooserData data,
                                      std::optional<std::string> remembered,
                                      std::function<void(chooser::Answer)> answer) {
  // The attempt went while the host was looked at: nobody waits for the pick.
  if (std::none_of(attempts_.begin(), attempts_.end(), [&](const auto& a) { return a.host == host; })) {
    restore_dials_.erase(host);  // a restored tab's entry stays, to reopen
    answer({chooser::Answer::Kind::cancel, {}});
    return;
  }
  // A second question for the host replaces the first, whose owner hears a cancel.
  drop_choice(host);
  choices_[host] = PendingChoice{std::move(data), std::move(remembered), std::move(answer)};
  set_choosing(host, true);
  notify();
}

void TerminalTabs::set_choosing(const RecordId& host, bool choosing) {
  for (auto& a : attempts_)
    if (a.host == host) a.choosing = choosing;
  rebuild_host_rows();
}

void TerminalTabs::drop_choice(const RecordId& host) {
  auto it = choices_.find(host);
  if (it == choices_.end()) return;
  auto answer = std::move(it->second.answer);
  choices_.erase(it);
  set_choosing(host, false);
  if (answer) answer({chooser::Answer::Kind::cancel, {}});
}

void TerminalTabs::answer_session_choice(int row) {
  if (!shown_connection_) return;
  auto it = choices_.find(*shown_connection_);
  if (it == choices_.end() || row < 0) return;
  const auto rows = chooser::rows(it->second.data, tab_summary_.language());
  if (std::size_t(row) >= rows.size()) return;
  const auto picked = rows[std::size_t(row)].answer;
  if (picked.kind == chooser::Answer::Kind::cancel) {
    cancel_shown_attempt();
    return;
  }
  auto answer = std::move(it->second.answer);
  const auto host = it->first;
  choices_.erase(it);
  set_choosing(host, false);
  notify();
  // The attempt stays on the busy page until the picked session's tab opens.
  if (answer) answer(picked);
}

QVariantMap TerminalTabs::session_chooser_q() const {
  if (!shown_connection_) return {};
  auto it = choices_.find(*shown_connection_);
  if (it == choices_.end()) return {};
  const auto lang = tab_summary_.language();
  const auto& p = it->second;
  QVariantList rows;
  for (const auto& r : chooser::rows(p.data, lang))
    rows.push_back(QVariantMap{{"objectName", QString::fromStdString(r.object_name)},
                               {"label", QString::fromStdString(r.label)},
                               {"details", QString::fromStdString(r.details)},
                               {"remembered", p.remembered && !r.answer.key.empty() && r.answer.key == *p.remembered}});
  return QVariantMap{{"title", QString::fromStdString(chooser::title(p.data, lang))}, {"rows", rows}};
}

void TerminalTabs::set_plain(const std::string& session_id) {
  for (const auto& t : tab_summary_.tabs())
    if (t.session_id == session_id)
      if (auto it = tab_info_.find(t.tab_key); it != tab_info_.end()) it->second.tmux = false;
  notify();
}

}  // namespace korvane::desktop::workspace
