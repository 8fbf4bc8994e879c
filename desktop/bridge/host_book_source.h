#pragma once
// Where the desktop's host-book callers get the open host book from: the core
// context's guard by default, a test's own book otherwise.
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "core/boot/host_book_open.h"
#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

using OpenBook = std::shared_ptr<core::hostbook::HostBook>;
using BookSource = std::function<asio::awaitable<Result<OpenBook>>(std::shared_ptr<CoreState>)>;

// The core's open host book, or "core.vault_locked" / "core.cancelled".
inline asio::awaitable<Result<OpenBook>> core_host_book(std::shared_ptr<CoreState> core) {
  co_return co_await core::boot::open_host_book(core->core_context);
}

// `source`, or the core's book when it is empty.
inline BookSource book_source_or_core(BookSource source) {
  return source ? std::move(source) : BookSource(core_host_book);
}

}  // namespace korvane::desktop::bridge
