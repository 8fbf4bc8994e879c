#include "core/session/sftp_handles.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "core/session/session.h"
#include "core/session/transport.h"

namespace korvane::core::session {
namespace {

using namespace asio::experimental::awaitable_operators;

std::shared_ptr<SessionTransport> transport_of(const Session& s) {
  auto backend = s.backend();
  return backend ? backend->transport() : nullptr;
}

// A permit, or "core.cancelled" (cancelled while waiting, or a closed semaphore).
asio::awaitable<Result<async::Semaphore::Permit>> permit_of(std::shared_ptr<async::Semaphore> sem, Cancel cancel) {
  auto op = sem->acquire();
  auto got = co_await async::unless_cancelled(std::move(op), cancel);
  if (!got || !*got) co_return fail_core(ErrorCode::cancelled);
  co_return std::move(*got);
}

}  // namespace

std::size_t transfer_permits(std::optional<std::int64_t> max_parallel) {
  if (!max_parallel) return 2;
  if (*max_parallel <= 0) return 1;
  return std::size_t(std::min<std::int64_t>(*max_parallel, 4));
}

const std::shared_ptr<async::Semaphore>& shared_transfer_permits() {
  static const auto sem = async::Semaphore::make(kSharedTransferPermits);
  return sem;
}

asio::awaitable<Result<std::shared_ptr<sftp::browser::Browser>>> open_browser_on(SessionTransport& transport,
                                                                                 std::chrono::seconds request_timeout,
                                                                                 bool small_pipeline, Cancel cancel) {
  auto stream = co_await transport.open_sftp(cancel);
  if (!stream) co_return fail(CodedError::from_ssh(stream.error()));
  auto op = sftp::browser::Browser::open(std::move(*stream), request_timeout, small_pipeline);
  auto b = co_await async::unless_cancelled(std::move(op), cancel);
  if (!b) co_return fail_core(ErrorCode::cancelled);
  if (!*b) {
    co_return fail_core(b->error().kind == sftp::browser::BrowserError::Kind::timeout ? ErrorCode::timeout
                                                                                      : ErrorCode::protocol_error);
  }
  co_return std::move(**b);
}

asio::awaitable<Result<std::shared_ptr<SftpBrowserHandle>>> open_sftp_browser(SessionRegistry& registry,
                                                                               const RecordId& id, Cancel cancel) {
  auto use = registry.get(id);
  if (!use) co_return std::unexpected(use.error());
  auto session = use->get();
  auto state = session->sftp();
  auto locking = state->slot.lock();
  auto guard = co_await async::unless_cancelled(std::move(locking), cancel);
  if (!guard) co_return fail_core(ErrorCode::cancelled);
  auto transport = transport_of(*session);
  if (!transport) co_return fail_core(ErrorCode::unsupported);
  if (auto h = state->browser.lock(); h && h->transport.lock() == transport) co_return h;

  // The whole opening within 20 seconds.
  Cancel bounded = cancel.child();
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex, kBrowserTimeout);
  deadline.async_wait([bounded](std::error_code ec) {
    if (!ec) bounded.cancel();
  });
  auto b = co_await open_browser_on(*transport, kBrowserTimeout, false, bounded);
  deadline.cancel();
  if (!b) {
    if (b.error().code == ErrorCode::cancelled && !cancel.is_cancelled()) co_return fail_core(ErrorCode::timeout);
    co_return std::unexpected(b.error());
  }
  if (transport_of(*session) != transport) co_return fail_core(ErrorCode::connection_lost);
  auto handle = std::make_shared<SftpBrowserHandle>(SftpBrowserHandle{std::move(*b), transport, session});
  state->browser = handle;
  co_return handle;
}

asio::awaitable<Result<TransferClient>> open_transfer_sftp(SessionRegistry& registry, const RecordId& id,
                                                           Cancel cancel, std::optional<std::int64_t> max_parallel,
                                                           bool small_pipeline) {
  std::shared_ptr<async::Semaphore> own;
  {
    auto found = registry.find(id);
    if (!found) co_return fail_core(ErrorCode::cancelled);
    auto state = found->sftp();
    std::lock_guard l(state->m);
    if (!state->permits) state->permits = async::Semaphore::make(transfer_permits(max_parallel));
    own = state->permits;
  }
  TransferClient out;
  auto first = co_await permit_of(own, cancel);
  if (!first) co_return std::unexpected(first.error());
  out.own = std::move(*first);
  auto second = co_await permit_of(shared_transfer_permits(), cancel);
  if (!second) co_return std::unexpected(second.error());
  out.shared = std::move(*second);

  auto use = registry.get(id);
  if (!use) co_return std::unexpected(use.error());
  auto session = use->get();
  auto transport = transport_of(*session);
  if (!transport) co_return fail_core(ErrorCode::unsupported);
  auto b = co_await open_browser_on(*transport, kTransferTimeout, small_pipeline, cancel);
  if (!b) co_return std::unexpected(b.error());
  if (transport_of(*session) != transport) co_return fail_core(ErrorCode::connection_lost);
  auto peer = transport->transfer_peer();
  if (!peer) co_return fail_core(ErrorCode::unsupported);
  out.browser = std::move(*b);
  out.peer = *peer;
  out.phase = transport->phase();
  co_return out;
}

}  // namespace korvane::core::session
