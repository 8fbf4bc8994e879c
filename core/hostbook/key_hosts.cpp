// The host book's reads of where keys are deployed and which hosts concern them.

#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "vault/doc/queries.h"
#include "vault/inventory/coverage.h"
#include "vault/inventory/key_replacement.h"

namespace korvane::core::hostbook {

// Both exits of the closure differ from what the inventory call returns: an error is turned into a
// coded one, and the rows are taken out of their vault result.
asio::awaitable<Result<std::vector<std::pair<RecordId, vault::records::KeyDeployment>>>> HostBook::deployments_of_key(
    RecordId key_id) {
  using Rows = std::vector<std::pair<RecordId, vault::records::KeyDeployment>>;
  co_return co_await with_vault([key_id](vault::storage::Storage& s) -> Result<Rows> {
    auto rows = vault::inventory::deployments_for_key(s, key_id);
    if (!rows) return fail(to_coded(rows.error()));
    // Moved by hand, since *rows is not a plain local and returning it as it stands would copy the
    // whole list.
    return std::move(*rows);
  });
}

// Text that does not parse as a record id is refused before the vault is entered. A device without
// entries in the plan gives an empty list, not an error.
asio::awaitable<Result<std::vector<HostBook::ReplacementOverviewRow>>> HostBook::replacement_overview(std::string device_id) {
  auto device = RecordId::parse(device_id);
  if (!device) co_return fail_core(ErrorCode::invalid_input);
  // One job: the plan, each key's certificates and deployments read from the same state of the vault.
  using Rows = std::vector<ReplacementOverviewRow>;
  co_return co_await with_vault([device = *device](vault::storage::Storage& s) -> Result<Rows> {
    auto plan = vault::inventory::load_replacement(s);
    if (!plan) return fail(to_coded(plan.error()));
    Rows out;
    for (const auto& r : vault::inventory::device_status(*plan, device)) {
      // The two lists start empty and are filled below. The row joins the answer only after both
      // reads succeed; one failure ends the call, so no key is shown with a list that merely looks
      // empty.
      ReplacementOverviewRow row{r.key.to_string(), r.replacement.to_string(), r.done, {}, {}};
      auto certificates = vault::doc::certificates_for_key(s.vdoc(), r.key);
      if (!certificates) return fail(to_coded(certificates.error()));
      row.certificates = std::move(*certificates);
      auto deployed = vault::inventory::deployments_for_key(s, r.key);
      if (!deployed) return fail(to_coded(deployed.error()));
      row.deployments = std::move(*deployed);
      out.push_back(std::move(row));
    }
    return out;
  });
}

}  // namespace korvane::core::hostbook
