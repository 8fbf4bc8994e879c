/*
 * Keeps each held session's deadline and, beside it, the latest deadline per host, worked out
 * again on each change so that a host lookup reads a ready value.
 */
#include "core/mux/hub.h"

#include <algorithm>

namespace korvane::core::multiplexer {

void MuxHub::set_hold(const std::string& session_id, const std::string& host_id,
                      std::optional<std::uint64_t> deadline) {
  std::lock_guard lock(holds_mutex_);
  std::string host = host_id;
  if (deadline) {
    holds_[session_id] = Hold{host_id, *deadline};
  } else if (auto it = holds_.find(session_id); it != holds_.end()) {
    // The host stored with the hold counts here, not the argument, so the deadline is worked out
    // again where the hold was entered.
    host = it->second.host;
    holds_.erase(it);
  } else {
    return;
  }
  // The host's deadline is the latest of its held sessions'.
  std::optional<std::uint64_t> latest;
  for (const auto& [id, h] : holds_)
    if (h.host == host) latest = std::max(latest.value_or(0), h.deadline);
  if (latest) host_holds_[host] = *latest;
  else host_holds_.erase(host);
}

std::optional<std::uint64_t> MuxHub::host_hold(const std::string& host_id) const {
  std::lock_guard lock(holds_mutex_);
  auto it = host_holds_.find(host_id);
  if (it == host_holds_.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvane::core::multiplexer
