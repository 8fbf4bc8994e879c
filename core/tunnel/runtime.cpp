#include "core/tunnel/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>

#include <chrono>

#include "common/async/cancel_wait.h"
#include "common/async/strand.h"
#include "core/session/connection_transport.h"
#include "core/tunnel/link.h"
#include "core/tunnel/listeners.h"
#include "core/tunnel/relay.h"
#include "core/tunnel/transport.h"

namespace korvane::core::tunnel {

namespace rec = vault::records;

namespace detail {

struct Instance : std::enable_shared_from_this<Instance> {
  rec::Tunnel tunnel;
  std::shared_ptr<session::TransportWatch> session;
  asio::any_io_executor strand;
  Cancel cancel;
  std::shared_ptr<TunnelLink> link = std::make_shared<TunnelLink>();
  std::shared_ptr<CoreTunnelTransport> transport;
  std::shared_ptr<TunnelStats> stats = std::make_shared<TunnelStats>();
  std::shared_ptr<Slots> slots = Slots::make(kConnectionSlots);
  std::shared_ptr<Slots> handshakes = Slots::make(kHandshakeSlots);
  std::shared_ptr<StatusCell> cell = std::make_shared<StatusCell>();
  std::shared_ptr<LocalListener> listener;

  mutable std::mutex mu_;  // the fields below, never across a wait
  TunnelState state = TunnelState::reconnecting;
  bool ended = false;
  std::optional<std::uint16_t> bound_port;
  std::int64_t started_at_ms = 0;
  std::optional<ssh::RemoteForwardHandle> forward;

  TunnelStatus status_locked() const {
    TunnelStatus s;
    s.state = state;
    s.started_at_ms = started_at_ms;
    s.open_connections = stats->active.load();
    s.bound_port = bound_port;
    s.admitted = stats->admitted.load();
    s.refused = stats->refused.load();
    s.failed = stats->failed.load();
    s.bytes_out = stats->bytes_out.load();
    s.bytes_in = stats->bytes_in.load();
    return s;
  }
  TunnelStatus status() const {
    std::lock_guard l(mu_);
    return status_locked();
  }
  void publish() {
    std::lock_guard l(mu_);
    if (ended) return;  // the last value stands
    cell->set(StatusCellValue{status_locked(), false});
  }
  void set_state(TunnelState s) {
    {
      std::lock_guard l(mu_);
      if (ended || state == s) return;
      state = s;
    }
    publish();
  }
  void set_bound(std::optional<std::uint16_t> port) {
    std::lock_guard l(mu_);
    bound_port = port;
  }
  // Ends the tunnel once; its last state and the closed cell go out together.
  void finish(TunnelState s) {
    std::optional<ssh::RemoteForwardHandle> fwd;
    {
      std::lock_guard l(mu_);
      if (ended) return;
      ended = true;
      state = s;
      if (forward) fwd.emplace(std::move(*forward));
      forward.reset();
      cell->set(StatusCellValue{status_locked(), true});
    }
    cancel.cancel();
    slots->close();
    handshakes->close();
    if (listener) listener->close();
    if (fwd) fwd->stop();
  }
  bool is_ended() const {
    std::lock_guard l(mu_);
    return ended;
  }

  ListenerShare share(asio::any_io_executor ex) {
    std::weak_ptr<Instance> weak = weak_from_this();
    return ListenerShare{stats, slots, std::move(ex), link, [weak] {
                           if (auto self = weak.lock()) self->publish();
                         }};
  }
};

}  // namespace detail

namespace {

using detail::Instance;

std::int64_t now_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

bool is_unix(const rec::Endpoint& e) { return std::holds_alternative<rec::UnixEndpoint>(e.where); }

// The shapes a tunnel can run in; the vault's rules say the rest.
bool runnable(const rec::Tunnel& t) {
  switch (t.kind) {
    case rec::TunnelKind::local: return t.target.has_value();
    case rec::TunnelKind::remote: return t.target.has_value();
    case rec::TunnelKind::dynamic: return !t.target && !is_unix(t.listen);
  }
  return false;
}

void accept_local(const std::shared_ptr<Instance>& inst, std::unique_ptr<ByteStream> stream, std::string peer,
                  Slots::Permit slot) {
  std::weak_ptr<Instance> weak = inst;
  ServeInputs in;
  in.target = inst->tunnel.target;
  in.local = std::move(stream);
  in.transport = inst->transport;
  in.stats = inst->stats;
  in.cancel = inst->cancel;
  in.handshakes = inst->handshakes;
  // A fixed target the server now refuses as prohibited: it no longer forwards for us.
  in.on_denied = [weak] {
    if (auto self = weak.lock()) self->finish(TunnelState::lost);
  };
  RelayWork work = [in = std::move(in)](ConnectionDone done) mutable {
    in.done = std::move(done);
    return serve(std::move(in));
  };
  admit_connection(std::move(work), std::move(peer), inst->share(inst->strand), std::move(slot));
}

// Local and dynamic tunnels: the listener stays through reconnects; the
// state follows the connection.
asio::awaitable<void> follow_link(std::shared_ptr<Instance> inst, bool show_readiness) {
  auto status = inst->link->status();
  auto snap = status->get();
  while (!inst->cancel.is_cancelled()) {
    if (snap.value.closed) {
      inst->finish(TunnelState::stopped);  // the session is gone for good
      co_return;
    }
    if (show_readiness) inst->set_state(snap.value.ready ? TunnelState::running : TunnelState::reconnecting);
    auto next = co_await async::unless_cancelled(status->changed(snap.version), inst->cancel);
    if (!next) co_return;
    snap = std::move(*next);
  }
}

// Waits for a ready connection without a time limit; false when none will come.
asio::awaitable<bool> until_link_ready(std::shared_ptr<Instance> inst) {
  auto status = inst->link->status();
  auto snap = status->get();
  while (!snap.value.ready) {
    if (snap.value.closed || inst->cancel.is_cancelled()) co_return false;
    auto next = co_await async::unless_cancelled(status->changed(snap.version), inst->cancel);
    if (!next) co_return false;
    snap = std::move(*next);
  }
  co_return true;
}

asio::awaitable<Expected<ssh::RemoteForwardHandle, ssh::ForwardError>> request_forward(const std::shared_ptr<Instance>& inst) {
  if (const auto* u = std::get_if<rec::UnixEndpoint>(&inst->tunnel.listen.where))
    co_return co_await inst->transport->request_streamlocal_forward(u->path);
  const auto& t = std::get<rec::TcpEndpoint>(inst->tunnel.listen.where);
  co_return co_await inst->transport->request_tcpip_forward(t.host, t.port);
}

// The executor of the connection a granted forward lives on.
asio::any_io_executor forward_executor(const std::shared_ptr<Instance>& inst) {
  auto conn = inst->link->current();
  return conn ? conn->executor() : inst->strand;
}

// Remote tunnels: serves the forward's channels; after a lost connection
// asks again on the next one. A refusal then means the server no longer
// forwards for us.
asio::awaitable<void> serve_remote(std::shared_ptr<Instance> inst, std::shared_ptr<ssh::RemoteForwardHandle::Queue> queue,
                                   asio::any_io_executor conn_ex) {
  for (;;) {
    inst->set_state(TunnelState::running);
    const auto share = inst->share(conn_ex);
    // Each open the server offers waits, unanswered, for a free slot: a burst
    // beyond the slots is served later, never refused.
    for (;;) {
      auto slot = co_await inst->slots->take();
      if (!slot) break;
      auto open = co_await queue->receive();
      if (!open) break;
      auto item = std::make_shared<ssh::proto::PendingOpen>(std::move(*open));
      RelayWork work = [item, target = *inst->tunnel.target, stats = inst->stats,
                        cancel = inst->cancel](ConnectionDone done) mutable {
        return serve_forwarded(std::move(*item), std::move(target), std::move(stats), std::move(cancel),
                               std::move(done));
      };
      admit_connection(std::move(work), "server", share, std::move(*slot));
    }
    // The forward ended: stopped, or its connection went.
    if (inst->is_ended()) co_return;
    {
      std::lock_guard l(inst->mu_);
      inst->forward.reset();
    }
    inst->set_state(TunnelState::reconnecting);
    for (;;) {
      if (!co_await until_link_ready(inst)) {
        inst->finish(TunnelState::stopped);
        co_return;
      }
      auto again = co_await request_forward(inst);
      if (again) {
        queue = again->queue();
        conn_ex = forward_executor(inst);
        if (again->bound_port()) inst->set_bound(again->bound_port());
        std::lock_guard l(inst->mu_);
        if (inst->ended) co_return;  // stopped while asking: the handle's end cancels it
        inst->forward.emplace(std::move(*again));
        break;
      }
      if (again.error() == ssh::ForwardError::Denied) {
        inst->finish(TunnelState::lost);
        co_return;
      }
      // Lost again before the answer: wait for the next connection.
      if (again.error() == ssh::ForwardError::Failed && inst->link->status()->get().value.ready) {
        inst->finish(TunnelState::failed);
        co_return;
      }
    }
  }
}

std::unexpected<TunnelStartError> refuse(StartErrorKind k, std::uint16_t port = 0) {
  return std::unexpected(TunnelStartError::of(k, port));
}

// The strand of the session's connection when it has one: the listener, the
// sockets it accepts, their channel opens and relays then all run there, one
// task per connection with no hop to another strand and back.
asio::any_io_executor home_executor(const StartRequest& request) {
  auto conn = session::connection_of(request.session->get().value.transport);
  return conn ? conn->executor() : request.executor;
}

std::uint16_t listen_port(const rec::Tunnel& t) {
  const auto* tcp = std::get_if<rec::TcpEndpoint>(&t.listen.where);
  return tcp ? tcp->port : 0;
}

}  // namespace

RunningTunnel::~RunningTunnel() { stop(); }
const rec::Tunnel& RunningTunnel::tunnel() const { return inst_->tunnel; }
StatusReceiver RunningTunnel::status() const { return StatusReceiver(inst_->cell); }
TunnelStatus RunningTunnel::snapshot() const { return inst_->status(); }
const std::shared_ptr<TunnelStats>& RunningTunnel::stats() const { return inst_->stats; }
const std::shared_ptr<session::TransportWatch>& RunningTunnel::session() const { return inst_->session; }
void RunningTunnel::stop() { inst_->finish(TunnelState::stopped); }

asio::awaitable<Expected<std::shared_ptr<RunningTunnel>, TunnelStartError>> start(StartRequest request) {
  if (!runnable(request.tunnel) || !request.session) co_return refuse(StartErrorKind::failed);
  auto inst = std::make_shared<Instance>();
  inst->tunnel = std::move(request.tunnel);
  inst->session = request.session;
  inst->strand = async::make_strand(home_executor(request));
  inst->transport = std::make_shared<CoreTunnelTransport>(inst->link, inst->cancel);
  // A start that fails leaves nothing behind: the follower ends with the token.
  struct Abandon {
    std::shared_ptr<Instance> inst;
    bool armed = true;
    ~Abandon() {
      if (armed) inst->finish(TunnelState::failed);
    }
  } abandon{inst};
  asio::co_spawn(inst->strand, follow_session(request.session, inst->link, inst->cancel), asio::detached);

  const auto& t = inst->tunnel;
  if (t.kind == rec::TunnelKind::remote) {
    auto granted = co_await request_forward(inst);
    if (!granted) {
      if (granted.error() == ssh::ForwardError::Denied) co_return refuse(StartErrorKind::remote_refused, listen_port(t));
      co_return refuse(StartErrorKind::failed, listen_port(t));
    }
    auto queue = granted->queue();
    inst->bound_port = granted->bound_port();
    inst->forward.emplace(std::move(*granted));
    inst->started_at_ms = now_ms();
    inst->state = TunnelState::running;
    inst->publish();
    asio::co_spawn(inst->strand, follow_link(inst, false), asio::detached);
    asio::co_spawn(inst->strand, serve_remote(inst, std::move(queue), forward_executor(inst)), asio::detached);
  } else {
    auto bound = co_await bind_listener(inst->strand, t.listen);
    inst->listener = CO_VALUE(bound);
    inst->bound_port = inst->listener->port();
    inst->started_at_ms = now_ms();
    inst->state = inst->link->status()->get().value.ready ? TunnelState::running : TunnelState::reconnecting;
    inst->publish();
    std::weak_ptr<Instance> weak = inst;
    inst->listener->start(inst->strand, inst->slots, [weak](std::unique_ptr<ByteStream> s, std::string peer, Slots::Permit slot) {
      if (auto self = weak.lock()) accept_local(self, std::move(s), std::move(peer), std::move(slot));
    });
    asio::co_spawn(inst->strand, follow_link(inst, true), asio::detached);
  }
  abandon.armed = false;
  co_return std::make_shared<RunningTunnel>(inst);
}

void TunnelRuntime::prune() {
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    if (it->second.expired()) it = by_id_.erase(it);
    else ++it;
  }
}

void TunnelRuntime::add(const std::shared_ptr<RunningTunnel>& tunnel) {
  std::lock_guard l(mu_);
  prune();
  by_id_.emplace(tunnel->id(), tunnel);
}

std::shared_ptr<RunningTunnel> TunnelRuntime::take(const RecordId& id) {
  std::vector<std::shared_ptr<RunningTunnel>> found;
  std::shared_ptr<RunningTunnel> out;
  std::lock_guard l(mu_);
  auto [from, to] = by_id_.equal_range(id);
  for (auto it = from; it != to; ++it)
    if (auto t = it->second.lock()) found.push_back(std::move(t));
  by_id_.erase(id);
  for (auto& t : found) {
    if (!out && !t->snapshot().ended()) out = t;
    else by_id_.emplace(id, t);  // the other instance of a restart stays
  }
  return out;
}

void TunnelRuntime::stop(const RecordId& id) {
  std::vector<std::shared_ptr<RunningTunnel>> hit;
  {
    std::lock_guard l(mu_);
    auto [from, to] = by_id_.equal_range(id);
    for (auto it = from; it != to; ++it)
      if (auto t = it->second.lock()) hit.push_back(std::move(t));
    by_id_.erase(id);
  }
  for (auto& t : hit) t->stop();
}

void TunnelRuntime::stop_all() {
  for (auto& t : running()) t->stop();
}

std::vector<std::shared_ptr<RunningTunnel>> TunnelRuntime::running() const {
  std::lock_guard l(mu_);
  std::vector<std::shared_ptr<RunningTunnel>> out;
  for (const auto& [id, w] : by_id_)
    if (auto t = w.lock()) out.push_back(std::move(t));
  return out;
}

}  // namespace korvane::core::tunnel
