// Before a host the user opens is dialled: which key of the user's own agent
// it is offered, when the agent holds several and the host names none.
#include <algorithm>

#include "common/display_safe.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

void TerminalTabs::begin_dial(const RecordId& host) {
  if (auto it = key_choices_.find(host); it != key_choices_.end())
    return actions_->open_session_with_agent_key(host, it->second);
  actions_->check_agent_keys(host, [this, host, alive = std::weak_ptr<bool>(alive_)](AgentKeyChoice choice) {
    if (!alive.lock() || !actions_) return;
    // Given up while the agent was asked: nothing is dialled.
    if (std::none_of(attempts_.begin(), attempts_.end(), [&](const auto& a) { return a.host == host; })) return;
    if (!choice.choose || choice.keys.empty()) return actions_->open_session(host);
    agent_pick_ = AgentPick{host, std::move(choice.keys)};
    notify();
  });
}

void TerminalTabs::choose_agent_key(int index) {
  if (!agent_pick_ || index < 0 || std::size_t(index) >= agent_pick_->keys.size() || !actions_) return;
  auto pick = std::move(*agent_pick_);
  agent_pick_.reset();
  auto& key = pick.keys[std::size_t(index)].blob;
  key_choices_[pick.host] = key;
  actions_->open_session_with_agent_key(pick.host, std::move(key));
  notify();
}

QVariantList TerminalTabs::agent_keys_q() const {
  QVariantList out;
  if (!agent_pick_ || shown_connection_ != agent_pick_->host) return out;
  for (const auto& k : agent_pick_->keys) {
    // The comment is the agent's, from any program that added the key.
    std::string label = k.comment.empty() ? k.fingerprint : display_safe(k.comment) + " · " + k.fingerprint;
    out.push_back(QString::fromStdString(label));
  }
  return out;
}

}  // namespace korvane::desktop::workspace
