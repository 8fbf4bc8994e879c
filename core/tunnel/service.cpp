#include "core/tunnel/service.h"

#include <algorithm>
#include <chrono>

#include "core/hostbook/host_book.h"
#include "core/session/service.h"
#include "core/tunnel/acks.h"
#include "core/tunnel/loopback.h"
#include "vault/ops/record_ops.h"

namespace korvane::core::tunnel {
namespace {

using vault::storage::Storage;

std::vector<rec::Tunnel> readable(std::vector<vault::ops::Row<rec::Tunnel>> rows) {
  std::vector<rec::Tunnel> out;
  for (auto& r : rows)
    if (auto* t = std::get_if<rec::Tunnel>(&r)) out.push_back(std::move(*t));
  return out;
}

vault::VaultResult<std::optional<rec::Tunnel>> stored_tunnel(Storage& s, const RecordId& id) {
  auto rows = TRY(vault::ops::tunnels::list(s));
  for (auto& t : readable(std::move(rows)))
    if (t.id == id) return std::optional<rec::Tunnel>(std::move(t));
  return std::optional<rec::Tunnel>{};
}

asio::awaitable<Result<std::optional<rec::Tunnel>>> find_tunnel(hostbook::HostBook& book, RecordId id) {
  auto op = [id](Storage& s) { return stored_tunnel(s, id); };
  co_return co_await book.with_vault(std::move(op));
}

std::int64_t now_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

Result<StartOutcome> refused(TunnelStartError e) { return StartOutcome(e); }

}  // namespace

bool needs_acknowledgement(const rec::Tunnel& t) {
  const auto* tcp = std::get_if<rec::TcpEndpoint>(&t.listen.where);
  return tcp && !is_loopback_bind(tcp->host);
}

std::shared_ptr<session::TransportWatch> TunnelService::transports_of(const RecordId& session) const {
  if (!sessions_) return nullptr;
  auto s = sessions_->registry()->find(session);
  if (!s || s->closing()) return nullptr;
  auto remote = std::dynamic_pointer_cast<session::RemoteSession>(s->backend());
  return remote ? remote->transports() : nullptr;
}

std::optional<RecordId> TunnelService::session_of_host(const RecordId& host) const {
  if (!sessions_) return std::nullopt;
  for (const auto& s : sessions_->registry()->sessions()) {
    if (!s || s->closing() || s->host() != host) continue;
    if (transports_of(s->id())) return s->id();
  }
  return std::nullopt;
}

asio::awaitable<Result<std::optional<TunnelStartError>>> TunnelService::acknowledge(hostbook::HostBook& book,
                                                                                   const rec::Tunnel& t,
                                                                                   bool acknowledged) {
  if (!needs_acknowledgement(t)) co_return std::optional<TunnelStartError>{};
  // Confirmed once for this listener, on this device.
  // Named first: GCC 12 destroys temporaries of a co_await operand too early.
  AckRequest request{t.id, t.listen, acknowledged, acknowledged};
  auto asked = co_await save_acks(book, std::move(request));
  if (CO_VALUE(asked)) co_return std::optional<TunnelStartError>{};
  co_return std::optional<TunnelStartError>(TunnelStartError::of(StartErrorKind::needs_acknowledgement));
}

void sort_by_name(std::vector<rec::Tunnel>& tunnels) {
  std::stable_sort(tunnels.begin(), tunnels.end(), [](const rec::Tunnel& a, const rec::Tunnel& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
}

asio::awaitable<Result<TunnelList>> TunnelService::list(hostbook::HostBook& book) {
  auto op = [](Storage& s) -> vault::VaultResult<TunnelList> {
    auto rows = TRY(vault::ops::tunnels::list(s));
    TunnelList l{readable(std::move(rows)), s.header().device_id};
    sort_by_name(l.tunnels);
    return l;
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<StartOutcome>> TunnelService::start(hostbook::HostBook& book, RecordId session, RecordId id,
                                                           bool acknowledged) {
  CO_TRY(found, co_await find_tunnel(book, id));
  if (!found) co_return fail(CodedError::core(ErrorCode::not_found));
  auto tunnel = std::move(*found);
  CO_TRY(ack, co_await acknowledge(book, tunnel, acknowledged));
  if (ack) co_return refused(*ack);
  auto transports = transports_of(session);
  if (!transports) co_return fail(CodedError::core(ErrorCode::not_found));
  StartRequest request{std::move(tunnel), std::move(transports), executor_};
  auto started = co_await tunnel::start(std::move(request));
  if (!started) co_return refused(started.error());
  runtime_.add(*started);
  co_return StartOutcome(std::move(*started));
}

asio::awaitable<Result<SaveOutcome>> TunnelService::save(hostbook::HostBook& book, SaveRequest request) {
  const bool restarting = !std::holds_alternative<std::monostate>(request.restart);
  // Nothing is stored over a change made elsewhere since the editor opened.
  auto current = co_await find_tunnel(book, request.record.id);
  if (CO_VALUE(current) != request.saved) co_return fail(CodedError::core(ErrorCode::already_exists));

  Saved saved;
  if (restarting) {
    CO_TRY(ack, co_await acknowledge(book, request.record, request.acknowledged));
    if (ack) co_return SaveOutcome(*ack);
    std::shared_ptr<session::TransportWatch> transports;
    if (auto* running = std::get_if<std::shared_ptr<RunningTunnel>>(&request.restart))
      transports = *running ? (*running)->session() : nullptr;
    else
      transports = transports_of(std::get<RecordId>(request.restart));
    if (!transports) {
      saved.after = CodedError::core(ErrorCode::not_found);  // its session ended: stored, not restarted
    } else {
      // The new instance first: when it cannot start, the old one keeps running.
      StartRequest start_request{request.record, std::move(transports), executor_};
      auto started = co_await tunnel::start(std::move(start_request));
      if (!started) co_return SaveOutcome(started.error());
      saved.started = std::move(*started);
    }
  }

  auto store = [record = request.record, expected = request.saved](Storage& s) -> Result<void> {
    auto now = stored_tunnel(s, record.id);
    if (!now) return fail(CodedError::from_vault(now.error()));
    if (*now != expected) return fail(CodedError::core(ErrorCode::already_exists));
    if (auto w = vault::ops::tunnels::save(s, record); !w) return fail(CodedError::from_vault(w.error()));
    return {};
  };
  auto stored = co_await book.with_vault(std::move(store));
  if (!stored) {
    if (saved.started) saved.started->stop();
    co_return fail(stored.error());
  }
  if (saved.started) {
    runtime_.stop(request.record.id);  // the instance the restart replaces
    runtime_.add(saved.started);
  }
  saved.stored = std::move(request.record);
  co_return SaveOutcome(std::move(saved));
}

asio::awaitable<Result<void>> TunnelService::remove(hostbook::HostBook& book, RecordId id) {
  const std::int64_t at = now_ms();
  auto op = [id, at](Storage& s) { return vault::ops::tunnels::remove(s, id, at); };
  CO_CHECK(co_await book.with_vault(std::move(op)));
  runtime_.stop(id);
  co_return Result<void>{};
}

}  // namespace korvane::core::tunnel
