#include "core/mux/hub.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvane::core::multiplexer {

void TmuxLink::show_in(std::weak_ptr<HubSession> s) {
  std::lock_guard lock(mutex_);
  session_ = std::move(s);
}

std::shared_ptr<HubSession> TmuxLink::current_session() const {
  std::lock_guard lock(mutex_);
  return session_.lock();
}

void MuxHub::add_link(const std::shared_ptr<TmuxLink>& link) {
  std::lock_guard lock(links_mutex_);
  links_[link->key()] = link;
}

std::expected<std::shared_ptr<TmuxLink>, CodedError> MuxHub::find_tmux_target(const std::string& key) const {
  if (key.size() > 6 && key.starts_with("herdr:")) return std::unexpected(CodedError::core(ErrorCode::unsupported));
  if (!key.starts_with("tmux:")) return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  std::lock_guard lock(links_mutex_);
  auto it = links_.find(key);
  if (it == links_.end()) return std::unexpected(CodedError::core(ErrorCode::not_found));
  auto link = it->second.lock();
  if (!link) return std::unexpected(CodedError::core(ErrorCode::not_found));
  return link;
}

std::expected<std::shared_ptr<HubSession>, CodedError> MuxHub::resolve_target(
    const std::string& key, std::optional<std::string> session_id, const SessionLookup& lookup) const {
  std::shared_ptr<TmuxLink> link;
  {
    std::lock_guard lock(links_mutex_);
    if (auto it = links_.find(key); it != links_.end()) link = it->second.lock();
  }
  if (link)
    if (auto s = link->current_session()) return s;
  if (session_id && lookup)
    if (auto s = lookup(*session_id)) return s;
  return std::unexpected(CodedError::core(ErrorCode::not_found));
}

void MuxHub::remove_link(const std::string& key) {
  {
    std::lock_guard lock(links_mutex_);
    links_.erase(key);
  }
  std::lock_guard lock(bindings_mutex_);
  std::erase_if(bindings_, [&](const auto& kv) { return kv.second.link_key == key; });
}

void MuxHub::bind(const std::string& session_id, const std::string& link_key, const std::string& pane) {
  std::lock_guard lock(bindings_mutex_);
  bindings_[session_id] = PaneBinding{link_key, pane, link_key.size() > 6 && link_key.starts_with("herdr:")};
}

std::optional<PaneBinding> MuxHub::binding(const std::string& session_id) const {
  std::lock_guard lock(bindings_mutex_);
  auto it = bindings_.find(session_id);
  if (it == bindings_.end()) return std::nullopt;
  return it->second;
}

void MuxHub::suppress() {
  std::lock_guard lock(notices_mutex_);
  ++suppressed_;
}

void MuxHub::unsuppress() {
  std::lock_guard lock(notices_mutex_);
  if (suppressed_ > 0) --suppressed_;
}

bool MuxHub::push_notice(HubNotice n) {
  std::lock_guard lock(notices_mutex_);
  if (suppressed_ != 0) return false;
  notices_.push_back(std::move(n));
  while (notices_.size() > kNoticeRing) notices_.pop_front();
  return true;
}

std::vector<HubNotice> MuxHub::notices() const {
  std::lock_guard lock(notices_mutex_);
  return {notices_.begin(), notices_.end()};
}

void MuxHub::mark_read(const std::string& key) {
  std::lock_guard lock(notices_mutex_);
  for (auto& n : notices_)
    if (n.key == key) n.read = true;
}

std::optional<std::uint32_t> MuxHub::attention_change() {
  std::lock_guard lock(notices_mutex_);
  const auto count = static_cast<std::uint32_t>(
      std::count_if(notices_.begin(), notices_.end(), [](const auto& n) { return n.attention && !n.read; }));
  if (published_count_ == count) return std::nullopt;
  published_count_ = count;
  return count;
}

void MuxHub::forward(const AgentNotice& n) {
  const auto& who = n.agent.display_name.empty() ? n.agent.app : n.agent.display_name;
  push_notice(HubNotice{n.key, fmt::format("{} needs you", who.empty() ? n.agent.agent_id : who), true, false});
}

}  // namespace korvane::core::multiplexer
