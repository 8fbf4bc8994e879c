// The host book's reads of where keys are deployed and which hosts concern them.
#include <set>

#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "vault/doc/queries.h"
#include "vault/inventory/coverage.h"
#include "vault/inventory/key_replacement.h"

namespace korvane::core::hostbook {

asio::awaitable<Result<std::vector<std::pair<RecordId, vault::records::KeyDeployment>>>> HostBook::deployments_of_key(
    RecordId key_id) {
  using Rows = std::vector<std::pair<RecordId, vault::records::KeyDeployment>>;
  co_return co_await with_vault([key_id](vault::storage::Storage& s) -> Result<Rows> {
    auto rows = vault::inventory::deployments_for_key(s, key_id);
    if (!rows) return fail(to_coded(rows.error()));
    return std::move(*rows);
  });
}

asio::awaitable<Result<std::vector<RecordId>>> HostBook::sync_task_1448(std::optional<RecordId> key_id) {
  // One job: the three sources read from the same state of the vault.
  co_return co_await with_vault([key_id](vault::storage::Storage& s) -> Result<std::vector<RecordId>> {
    auto usage = vault::inventory::host_key_usage(s);
    if (!usage) return fail(to_coded(usage.error()));
    std::set<RecordId> hosts(usage->any_key_hosts.begin(), usage->any_key_hosts.end());
    for (const auto& [key, named] : usage->by_key) hosts.insert(named.begin(), named.end());
    if (key_id) {
      auto missing = vault::inventory::missing_hosts(s, *key_id);
      if (!missing) return fail(to_coded(missing.error()));
      hosts.insert(missing->begin(), missing->end());
      auto rows = vault::inventory::list_deployments(s);
      if (!rows) return fail(to_coded(rows.error()));
      for (const auto& row : *rows)
        if (row.id == *key_id) hosts.insert(row.deployed_on.begin(), row.deployed_on.end());
    }
    return std::vector<RecordId>(hosts.begin(), hosts.end());
  });
}

asio::awaitable<Result<std::vector<HostBook::ReplacementOverviewRow>>> HostBook::sync_task_1352(std::string device_id) {
  auto device = RecordId::parse(device_id);
  if (!device) co_return fail_core(ErrorCode::invalid_input);
  auto reading = with_vault([device = *device](vault::storage::Storage& s) -> Result<std::vector<vault::inventory::ReplacementRow>> {
    auto plan = vault::inventory::load_replacement(s);
    if (!plan) return fail(to_coded(plan.error()));
    return vault::inventory::device_status(*plan, device);
  });
  auto rows = co_await std::move(reading);
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<ReplacementOverviewRow> out;
  for (const auto& r : *rows) {
    ReplacementOverviewRow row{r.key.to_string(), r.replacement.to_string(), r.done, {}, {}};
    auto certificates = co_await with_vault([key = r.key](vault::storage::Storage& s) -> Result<std::vector<vault::records::Certificate>> {
      auto c = vault::doc::certificates_for_key(s.vdoc(), key);
      if (!c) return fail(to_coded(c.error()));
      return std::move(*c);
    });
    if (!certificates) co_return fail(std::move(certificates.error()));
    row.certificates = std::move(*certificates);
    auto deployed = co_await deployments_of_key(r.key);
    if (!deployed) co_return fail(std::move(deployed.error()));
    row.deployments = std::move(*deployed);
    out.push_back(std::move(row));
  }
  co_return out;
}

}  // namespace korvane::core::hostbook
