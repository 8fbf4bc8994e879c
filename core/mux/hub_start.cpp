// The hub's start with the manager, and the hub's side of a tmux session
// attached again after a lost connection.
#include "core/mux/hub.h"

#include "core/mux/agent_service.h"

namespace korvane::core::multiplexer {

void MuxHub::start(const std::shared_ptr<MuxHub>& hub, const std::shared_ptr<AgentService>& manager,
                   std::string language) {
  if (!hub || !manager) return;
  {
    std::lock_guard lock(hub->manager_mutex_);
    hub->manager_ = manager;
  }
  manager->tell_through(hub, std::move(language));
}

std::shared_ptr<AgentService> MuxHub::manager() const {
  std::lock_guard lock(manager_mutex_);
  return manager_.lock();
}

asio::awaitable<Result<void>> MuxHub::reattach(std::shared_ptr<MuxHub> hub, Reattach r) {
  using R = Result<void>;
  if (!hub || r.key.size() < 5) co_return R(std::unexpected(CodedError::core(ErrorCode::invalid_input)));
  auto link = hub->find_tmux_target(r.key);
  if (!link) co_return R(std::unexpected(std::move(link.error())));
  if (hub->suppressed()) co_return R(std::unexpected(CodedError::core(ErrorCode::vault_locked)));
  auto manager = hub->manager();
  if (!manager) co_return R(std::unexpected(CodedError::core(ErrorCode::cancelled)));
  // The host's sessions as the new connection lists them.
  auto refreshing = manager->refresh_host(r.host);
  if (auto found = co_await std::move(refreshing); !found) co_return R(std::unexpected(CodedError::from_mux(found.error())));
  if (!r.front_pane) co_return R{};
  auto waiting = r.front_pane();
  auto pane = co_await std::move(waiting);
  if (!pane) co_return R(std::unexpected(CodedError::core(ErrorCode::not_found)));
  hub->update_link(r.key, *pane, r.live);
  co_return R{};
}

}  // namespace korvane::core::multiplexer
