#include "core/session/shutdown.h"

namespace korvane::core {

asio::awaitable<Result<void>> shutdown(session::SessionService& sessions, ShutdownSteps steps) {
  sessions.close_all_sessions();
  Result<void> saved{};
  if (steps.save_workspace) saved = co_await steps.save_workspace();
  if (steps.stop_sync) steps.stop_sync();
  sessions.cancel_core_token();
  co_return saved;
}

}  // namespace korvane::core
