#pragma once
// The host book: owns the open vault inside one mutex for the life of the
// process; every method runs one vault operation on the blocking pool and
// hands back CodedError only.
#include <memory>
#include <string>
#include <vector>

#include "core/hostbook/trust/trust_plan.h"
#include "core/hostbook/vault_cell.h"
#include "vault/ops/record_ops.h"
#include "vault/records/settings.h"
#include "vault/records/snippet.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

class HostBook {
public:
  using Cell = VaultCell<std::unique_ptr<vault::Storage>>;

  HostBook(std::unique_ptr<vault::Storage> storage, trust::Matcher matcher);

  // Runs `op(Storage&)` under the lock on the blocking pool.
  template <class Op>
  auto with_vault(Op op) {
    return hostbook::with_vault(cell_, [op = std::move(op)](std::unique_ptr<vault::Storage>& s) mutable {
      return op(*s);
    });
  }

  asio::awaitable<Result<void>> record_host_key(trust::HostKeyChange change);
  asio::awaitable<Result<std::optional<std::string>>> host_name_for_key(vault::Bytes public_key);
  asio::awaitable<Result<void>> save_host(vault::Host host, std::vector<std::string> tag_names, std::int64_t now_ms);
  asio::awaitable<Result<void>> delete_host(RecordId id, std::int64_t now_ms);
  asio::awaitable<Result<std::vector<vault::ops::Row<vault::Host>>>> list_hosts();
  asio::awaitable<Result<void>> upsert_session(vault::SessionRecord record, std::uint8_t update_kind);
  asio::awaitable<Result<void>> prune_sessions(std::int64_t now_ms);
  asio::awaitable<Result<vault::LocalSettings>> load_local_settings();
  asio::awaitable<Result<void>> update_local_settings(vault::LocalSettings settings);

private:
  std::shared_ptr<Cell> cell_;
  trust::Matcher matcher_;
};

}  // namespace korvane::core::hostbook
