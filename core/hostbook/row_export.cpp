// A host row's export: the host's ssh_config entry, written from the host
// record alone (nothing else of the vault is read).
#include <cstddef>  // before asio

#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "vault/doc/records_access.h"
#include "vault/ops/config_export.h"

namespace korvane::core::hostbook {

asio::awaitable<Result<std::string>> HostBook::row_export(RecordId host_id) {
  co_return co_await with_vault([host_id](vault::storage::Storage& s) -> Result<std::string> {
    auto host = vault::doc::get<vault::records::Host>(s.vdoc(), host_id);
    if (!host) return fail(to_coded(host.error()));
    if (!*host) return fail(CodedError::core(ErrorCode::not_found));
    auto entry = vault::ops::config_export::single_host_entry(std::move(**host));
    if (!entry) {
      auto e = to_coded(entry.error());
      // The field says why: the window words a grouped host apart from a bad value.
      if (entry.error().kind == vault::VaultError::Kind::invalid) e.details["field"] = entry.error().field;
      return fail(std::move(e));
    }
    return std::move(entry->block);
  });
}

}  // namespace korvane::core::hostbook
