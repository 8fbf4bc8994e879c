/*
 * Carries out the tunnel operations in the core and hands each result to a callback. Every
 * operation takes the same path: it wraps its arguments in a coroutine and passes that with the
 * callback to the host book backend, which supplies the book and the core state. The coroutine
 * then calls the tunnel service, or answers with an unsupported error when the core has none.
 */
#include "desktop/workspace/tunnels/tunnel_backend.h"

#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::tunnels {
namespace {

using core::tunnel::TunnelService;
using Book = HostBookBackend::Book;
using Core = std::shared_ptr<bridge::CoreState>;

// Templated on the value type so that each operation can return the error as its own Result.
template <class T>
Result<T> no_service() {
  return std::unexpected(CodedError::core(ErrorCode::unsupported));
}

class CoreTunnelBackend final : public TunnelBackend {
public:
  explicit CoreTunnelBackend(std::shared_ptr<HostBookBackend> book) : book_(std::move(book)) {}

  void list(std::function<void(Result<core::tunnel::TunnelList>)> done) override {
    using R = Result<core::tunnel::TunnelList>;
    // The core is a shared pointer held by value in the coroutine's frame, so the state stays
    // alive while the call is suspended.
    auto op = [](Book book, Core core, Cancel) -> asio::awaitable<R> {
      if (!core->tunnels) co_return no_service<core::tunnel::TunnelList>();
      auto listing = core->tunnels->list(*book);
      co_return co_await std::move(listing);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void start(RecordId host, RecordId tunnel, bool acknowledged,
             std::function<void(Result<core::tunnel::StartOutcome>)> done) override {
    using R = Result<core::tunnel::StartOutcome>;
    // Captures belong to the closure, not to the coroutine's frame, so the closure must stay alive
    // until the coroutine has read them.
    auto op = [host, tunnel, acknowledged](Book book, Core core, Cancel) -> asio::awaitable<R> {
      if (!core->tunnels) co_return no_service<core::tunnel::StartOutcome>();
      // Looked up when the coroutine runs, so a host without a session by then gets not_found and
      // nothing is started.
      auto session = core->tunnels->session_of_host(host);
      if (!session) co_return R(std::unexpected(CodedError::core(ErrorCode::not_found)));
      auto starting = core->tunnels->start(*book, *session, tunnel, acknowledged);
      co_return co_await std::move(starting);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  void save(SaveCall call, std::function<void(Result<core::tunnel::SaveOutcome>)> done) override {
    using R = Result<core::tunnel::SaveOutcome>;
    auto op = [call = std::move(call)](Book book, Core core, Cancel) -> asio::awaitable<R> {
      if (!core->tunnels) co_return no_service<core::tunnel::SaveOutcome>();
      // The closure is const, so the fields are copied out of `call`. The restart begins empty and
      // stays so unless one of the two cases below applies.
      core::tunnel::SaveRequest request{call.record, call.saved, call.acknowledged, {}};
      // A running tunnel is passed on as it is, while a host id must first be resolved to its
      // session.
      if (auto* running = std::get_if<std::shared_ptr<core::tunnel::RunningTunnel>>(&call.restart)) {
        request.restart = *running;
      } else if (auto* host = std::get_if<RecordId>(&call.restart)) {
        auto session = core->tunnels->session_of_host(*host);
        // Leaves before the save, so a record is not stored when its requested restart has no
        // session.
        if (!session) co_return R(std::unexpected(CodedError::core(ErrorCode::not_found)));
        request.restart = *session;
      }
      auto saving = core->tunnels->save(*book, std::move(request));
      co_return co_await std::move(saving);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

  // Needs no session, unlike a start: the record's id is enough.
  void remove(RecordId tunnel, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto op = [tunnel](Book book, Core core, Cancel) -> asio::awaitable<R> {
      if (!core->tunnels) co_return no_service<void>();
      auto removing = core->tunnels->remove(*book, tunnel);
      co_return co_await std::move(removing);
    };
    book_->run<R>(std::move(op), std::move(done));
  }

private:
  std::shared_ptr<HostBookBackend> book_;
};

}  // namespace

// The class is local to this source, so other code gets one only here. `book` must not be null,
// since each operation runs through it.
std::unique_ptr<TunnelBackend> core_tunnel_backend(std::shared_ptr<HostBookBackend> book) {
  return std::make_unique<CoreTunnelBackend>(std::move(book));
}

}  // namespace korvane::desktop::workspace::tunnels
