// Removing another device from the vault, and putting a device's key on
// hosts or taking it off them.
#include <cstddef>  // before asio

#include "common/log.h"
#include "core/connect/prepare.h"
#include "core/keyring/key_install.h"
#include "core/session/sftp_handles.h"
#include "core/sync/sync_facade.h"
#include "keys/public_key.h"
#include "sync/membership/device_key_rows.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/key_inventory.h"
#include "sync/membership/device_rows.h"
#include "sync/membership/rotation.h"

namespace korvane::core::sync {

namespace mb = ::korvane::sync::membership;
using ::korvane::sync::SyncError;

namespace {

std::unexpected<CodedError> coded(const SyncError& e) { return std::unexpected(CodedError::from_sync(e)); }

}  // namespace

asio::awaitable<Result<SyncStatusView>> SyncFacade::remove_device(std::string device_id) {
  auto id = RecordId::parse(device_id);
  if (!id) co_return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto own = eng::locked(engine->vault(), [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
    return s.keys().device_id;
  });
  if (!own) co_return coded(own.error());
  if (*own == *id) co_return coded(mb::sync_error_of(vault::VaultError::invalid("device")));
  // A rotation still pending for other devices is finished first: a device
  // added to its plan now might already hold the next key from its wraps.
  bool done = false;
  for (int round = 0; round < 3 && !done; ++round) {
    auto runs = co_await engine->hold_runs();
    auto persisted = eng::load_persisted_state(engine->vault());
    if (!persisted) co_return coded(persisted.error());
    if (!persisted->target) co_return coded(SyncError::of(SyncError::Kind::not_configured));
    if (persisted->removed) co_return coded(SyncError::of(SyncError::Kind::device_removed));
    const auto now = engine->clock().now_wall_ms();
    enum class Next { marked, finish_pending } next = Next::marked;
    // The mark and the plan go in one vault step: the plan is what makes the
    // next runs rotate the keys, also after a crash right here.
    auto marked = eng::locked(engine->vault(), [&](vault::storage::Storage& s) -> vault::VaultResult<void> {
      auto plan = TRY(mb::RotationPlan::deserialize(s));
      if (plan && std::find(plan->removed.begin(), plan->removed.end(), *id) != plan->removed.end()) return {};
      if (plan) {
        next = Next::finish_pending;
        return {};
      }
      TRY(mb::remove_device(s, *id, now));
      TRY(mb::begin_rotation(s, {*id}));
      return {};
    });
    if (!marked) co_return coded(marked.error());
    if (next == Next::marked) {
      done = true;
      break;
    }
    runs.unlock();
    auto pending = co_await engine->run_cycle(Cancel());
    if (!pending) co_return coded(pending.error());
  }
  // The other rotation did not get through: nothing was marked.
  if (!done) {
    using VS = ::korvane::sync::VaultSideError;
    co_return coded(SyncError::from_vault(VS::of(VS::Kind::vault, "a key rotation is still pending")));
  }
  engine->with_schedule([](eng::SyncSchedule& s, eng::ProblemTracker&) {
    s.blocked = false;
    s.retry_at.reset();
  });
  auto cycle = co_await engine->run_cycle(Cancel());
  if (!cycle) co_return coded(cycle.error());
  co_return status_view(*cycle);
}

namespace {

// One host: a session of its own over the saved route, the key file changed
// over SFTP, the session closed whatever came of it.
asio::awaitable<Result<KeyOutcome>> keys_on_host(std::shared_ptr<hostbook::HostBook> book, RecordId host,
                                                 keys::PublicKey key, std::string line, bool install) {
  auto job = book->with_vault([host](vault::storage::Storage& s) { return connect::plan_dial(s, host); });
  CO_TRY(plan, co_await std::move(job));
  Cancel cancel;
  connect::ConnectContext ctx{book, nullptr};
  auto dial = connect::plan_dialer(plan, ctx);
  auto dialled = dial(cancel);
  auto transport = co_await std::move(dialled);
  if (!transport) co_return std::unexpected(CodedError::from_ssh(transport.error()));
  auto browser = co_await session::open_browser_on(**transport, std::chrono::seconds(20), true, cancel);
  Result<KeyOutcome> out = std::unexpected(CodedError::internal());
  if (!browser) {
    out = std::unexpected(browser.error());
  } else if (install) {
    auto r = co_await keyring::install_line(**browser, key, line);
    if (r) out = *r == keyring::InstallOutcome::installed ? KeyOutcome::added : KeyOutcome::already_present;
    else out = std::unexpected(r.error());
  } else {
    auto r = co_await keyring::remove_key_lines(**browser, key);
    if (r) out = *r == keyring::RemoveOutcome::absent ? KeyOutcome::not_present : KeyOutcome::removed;
    else out = std::unexpected(r.error());
  }
  browser = std::unexpected(CodedError::internal());  // the browser goes before its transport
  (*transport)->close();
  co_return out;
}

}  // namespace

asio::awaitable<Result<std::vector<KeyOutcomeRow>>> SyncFacade::sync_keys_task(std::string key_line, RecordId device_id,
                                                                               std::vector<RecordId> host_ids,
                                                                               bool install) {
  CO_TRY(book, books_());
  auto parsed = keys::parse_public_key_line(key_line);
  std::vector<KeyOutcomeRow> rows;
  for (const auto& host : host_ids) {
    KeyOutcomeRow row;
    row.host_id = host.to_string();
    row.device_id = device_id.to_string();
    if (!parsed) {
      row.outcome = std::unexpected(CodedError::core(ErrorCode::invalid_input));
    } else {
      auto one = co_await keys_on_host(book, host, parsed->key, key_line, install);
      row.outcome = std::move(one);
    }
    rows.push_back(std::move(row));
  }
  co_return rows;
}

namespace {

// The public line of a vault key, for authorized_keys.
std::optional<std::string> line_of(const vault::records::Metadata& meta) {
  auto key = keys::decode_public_key(crypto::ByteView(meta.public_key.data(), meta.public_key.size()));
  if (!key) return std::nullopt;
  return keys::format_public_key_line(*key);
}

}  // namespace

asio::awaitable<Result<std::vector<KeyOutcomeRow>>> SyncFacade::apply_device_keys(std::string key_id,
                                                                                 std::vector<std::string> host_ids) {
  auto key = RecordId::parse(key_id);
  if (!key) co_return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  std::vector<RecordId> hosts;
  for (const auto& h : host_ids) {
    auto id = RecordId::parse(h);
    if (!id) co_return std::unexpected(CodedError::core(ErrorCode::invalid_input));
    hosts.push_back(*id);
  }
  CO_TRY(book, books_());
  struct Found {
    std::string line;
    RecordId device;
  };
  auto read = [key = *key](vault::storage::Storage& s) -> Result<Found> {
    auto meta = vault::inventory::read_key(s, key);
    if (!meta) return std::unexpected(CodedError::from_vault(meta.error()));
    if (!*meta) return std::unexpected(CodedError::core(ErrorCode::not_found));
    auto line = line_of(**meta);
    if (!line) return std::unexpected(CodedError::core(ErrorCode::invalid_input));
    // The rows name the device the key belongs to; a key of no device is this one's.
    return Found{std::move(*line), (*meta)->device_id.value_or(s.keys().device_id)};
  };
  CO_TRY(found, co_await book->with_vault(std::move(read)));
  auto rows = co_await sync_keys_task(std::move(found.line), found.device, std::move(hosts), true);
  CO_CHECK(rows);
  // A host that holds the key now no longer lacks it.
  const auto now = hostbook::epoch_millis(std::chrono::system_clock::now());
  for (const auto& row : *rows) {
    if (!row.outcome) continue;
    auto host = RecordId::parse(row.host_id);
    if (!host) continue;
    auto recorded = co_await keyring::record_installed(*book, *key, *host, now);
    if (!recorded) log::logger("korvane_sync::members")->warn("sync: the key on {} is not recorded: {}", row.host_id, recorded.error().key);
  }
  co_return rows;
}

asio::awaitable<Result<std::vector<KeyOutcomeRow>>> SyncFacade::remove_device_keys(std::string device_id) {
  auto id = RecordId::parse(device_id);
  if (!id) co_return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  CO_TRY(book, books_());
  struct DeviceKey {
    std::string line;
    std::vector<RecordId> hosts;
  };
  auto read = [id = *id](vault::storage::Storage& s) -> Result<std::vector<DeviceKey>> {
    if (s.keys().device_id == id) return std::unexpected(CodedError::core(ErrorCode::invalid_input));
    auto ids = mb::device_hardware_keys(s, id);
    if (!ids) return std::unexpected(CodedError::from_vault(ids.error()));
    auto deployed = vault::inventory::deployed_hosts(s.vdoc());
    if (!deployed) return std::unexpected(CodedError::from_vault(deployed.error()));
    std::vector<DeviceKey> out;
    for (const auto& k : *ids) {
      auto meta = vault::inventory::read_key(s, k);
      if (!meta) return std::unexpected(CodedError::from_vault(meta.error()));
      if (!*meta) continue;
      auto line = line_of(**meta);
      if (!line) continue;  // nothing a server could match
      DeviceKey d;
      d.line = std::move(*line);
      if (auto it = deployed->find(k); it != deployed->end()) d.hosts = it->second;
      out.push_back(std::move(d));
    }
    return out;
  };
  CO_TRY(listed, co_await book->with_vault(std::move(read)));
  std::vector<KeyOutcomeRow> rows;
  for (auto& k : listed) {
    CO_TRY(done, co_await sync_keys_task(std::move(k.line), *id, std::move(k.hosts), false));
    rows.insert(rows.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
  }
  co_return rows;
}

}  // namespace korvane::core::sync
