#pragma once
// The orderly end of the core: sessions, then the pending workspace, then sync
// and the core's token.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <functional>

#include "common/result.h"
#include "core/session/service.h"

namespace korvane::core {

struct ShutdownSteps {
  // Saves the pending workspace state, if there is one.
  std::function<asio::awaitable<Result<void>>()> save_workspace;
  std::function<void()> stop_sync;
};

// Sync is stopped and the core token cancelled even when the save fails;
// the save's error is returned afterwards.
asio::awaitable<Result<void>> shutdown(session::SessionService& sessions, ShutdownSteps steps);

}  // namespace korvane::core
