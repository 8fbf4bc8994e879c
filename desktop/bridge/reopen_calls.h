#pragma once
// Reopening what a tab showed on its session's connection: the core's
// reopen_last as the window calls it, and the hub's side of it for a herdr
// pane (looked up on the host, then attached in the mode the reopen asks).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/session/service.h"

namespace korvane::desktop::bridge {

struct CoreState;

// The reattach the core's sessions hand multiplexer targets to: a herdr pane
// (its session key and pane) through herdr's terminal stream, with the mode
// byte as the reopen dialog gave it; tmux targets have their own tabs.
core::session::Reattach hub_reattach(std::weak_ptr<CoreState> core);

// reopen_last on the core runtime; `done` hears the result on the UI thread.
void reopen_last(const RecordId& session, core::session::ReopenTarget target, core::session::TerminalSettings settings,
                 std::function<void(Result<core::session::OpenedTerminal>)> done);

}  // namespace korvane::desktop::bridge
