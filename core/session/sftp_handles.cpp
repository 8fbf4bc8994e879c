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


bool closed(const TransferClient& c) {
  if (!c.browser || !c.browser->session || c.browser->session->ended()) return true;
  return c.phase && c.phase->get() >= ssh::connection::kClosed;
}

// Sound for the next job: open, no handle of the last one left behind, and
// no task of the last one still holding the browser.
bool reusable(const TransferClient& c) {
  return !closed(c) && c.browser.use_count() == 1 && c.browser->session->open_handles() == 0;
}

// One of the session's idle clients on `transport`; those of an earlier
// connection, or whose channel closed meanwhile, are dropped on the way.
std::optional<TransferClient> take_idle(SessionSftp& state, const std::shared_ptr<SessionTransport>& transport,
                                        bool small_pipeline) {
  std::vector<TransferClient> dropped;  // closed outside the lock
  std::optional<TransferClient> out;
  std::lock_guard l(state.m);
  auto& idle = state.idle;
  for (auto it = idle.begin(); it != idle.end();) {
    if (closed(*it) || it->transport.lock() != transport) {
      dropped.push_back(std::move(*it));
      it = idle.erase(it);
    } else if (!out && it->browser->small_pipeline == small_pipeline) {
      out = std::move(*it);
      it = idle.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// A job stopped holding or waiting for a client; with none left, the idle ones close.
void unwant(SessionSftp& state) {
  std::vector<TransferClient> dropped;  // closed outside the lock
  std::lock_guard l(state.m);
  if (--state.wanting == 0) dropped.swap(state.idle);
}

}  // namespace

std::size_t transfer_permits(std::optional<std::int64_t> max_parallel) {
  if (!max_parallel) return 2;
  if (*max_parallel <= 0) return 1;
  return std::size_t(std::min<std::int64_t>(*max_parallel, 4));
}

void take_transfer_limit(SessionRegistry& registry, const RecordId& id, std::optional<std::int64_t> max_parallel) {
  auto found = registry.find(id);
  if (!found) return;
  auto state = found->sftp();
  std::lock_guard l(state->m);
  if (!state->permits) state->permits = async::Semaphore::make(transfer_permits(max_parallel));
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
  CO_TRY(use, registry.get(id));
  auto session = use.get();
  auto state = session->sftp();
  auto locking = state->slot.lock();
  auto guard = co_await async::unless_cancelled(std::move(locking), cancel);
  if (!guard) co_return fail_core(ErrorCode::cancelled);
  auto transport = transport_of(*session);
  if (!transport) co_return fail_core(ErrorCode::unsupported);
  if (auto h = state->browser.lock(); h && h->transport.lock() == transport) co_return h;
  if (auto b = state->last.lock(); b && state->last_transport.lock() == transport && !b->session->ended()) {
    auto handle = std::make_shared<SftpBrowserHandle>(SftpBrowserHandle{std::move(b), transport, session});
    state->browser = handle;
    co_return handle;
  }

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
  state->last = handle->browser;
  state->last_transport = transport;
  co_return handle;
}

asio::awaitable<Result<TransferClient>> open_transfer_sftp(SessionRegistry& registry, const RecordId& id,
                                                           Cancel cancel, std::optional<std::int64_t> max_parallel,
                                                           bool small_pipeline, bool only_if_free) {
  std::shared_ptr<async::Semaphore> own;
  TransferClient out;
  std::shared_ptr<SessionSftp> state;
  {
    auto found = registry.find(id);
    if (!found) co_return fail_core(ErrorCode::cancelled);
    state = found->sftp();
    std::lock_guard l(state->m);
    if (!state->permits) state->permits = async::Semaphore::make(transfer_permits(max_parallel));
    own = state->permits;
    ++state->wanting;
  }
  out.wanted = std::shared_ptr<void>(nullptr, [state](void*) { unwant(*state); });
  if (only_if_free) {
    out.own = own->try_acquire();
    if (out.own) out.shared = shared_transfer_permits()->try_acquire();
    if (!out.own || !out.shared) co_return fail_core(ErrorCode::resource_exhausted);
  } else {
    auto first = co_await permit_of(own, cancel);
    out.own = CO_VALUE(first);
    auto second = co_await permit_of(shared_transfer_permits(), cancel);
    out.shared = CO_VALUE(second);
  }

  CO_TRY(use, registry.get(id));
  auto session = use.get();
  auto transport = transport_of(*session);
  if (!transport) co_return fail_core(ErrorCode::unsupported);
  if (auto idle = take_idle(*state, transport, small_pipeline)) {
    out.browser = std::move(idle->browser);
    out.peer = idle->peer;
    out.phase = std::move(idle->phase);
    out.transport = transport;
    co_return out;
  }
  CO_TRY(b, co_await open_browser_on(*transport, kTransferTimeout, small_pipeline, cancel));
  if (transport_of(*session) != transport) co_return fail_core(ErrorCode::connection_lost);
  auto peer = transport->transfer_peer();
  if (!peer) co_return fail_core(ErrorCode::unsupported);
  out.browser = std::move(b);
  out.peer = *peer;
  out.phase = transport->phase();
  out.transport = transport;
  co_return out;
}

void give_back_transfer_client(SessionRegistry& registry, const RecordId& id, TransferClient client) {
  auto found = registry.find(id);
  if (!found || !reusable(client)) return;
  auto state = found->sftp();
  std::lock_guard l(state->m);
  // Only this job wants one: nobody would take it.
  if (state->wanting < 2) return;
  TransferClient kept;
  kept.browser = std::move(client.browser);
  kept.peer = client.peer;
  kept.phase = std::move(client.phase);
  kept.transport = std::move(client.transport);
  state->idle.push_back(std::move(kept));
  // `client` goes now with its permits: the waiting job wakes and takes it.
}

}  // namespace korvane::core::session
