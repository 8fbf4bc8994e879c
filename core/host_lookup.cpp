#include "core/host_lookup.h"

#include "core/hostbook/host_book.h"
#include "vault/devices/devices.h"
#include "vault/doc/records_access.h"
#include "vault/params/effective.h"

namespace korvane::core {

namespace {
using K = vault::VaultError::Kind;

// Runs `op` under the host book's lock; none on any failure.
template <class Op>
auto locked(const hostbook::HostBook& book, Op op) -> decltype(op(std::declval<vault::storage::Storage&>())) {
  using R = decltype(op(std::declval<vault::storage::Storage&>()));
  auto cell = book.cell().lock();
  if (!cell) return R{};
  try {
    auto r = cell->run_locked([&](std::unique_ptr<vault::storage::Storage>& s) -> vault::VaultResult<R> {
      if (!s || s->closed()) return std::unexpected(vault::VaultError::of(K::storage_failed));
      return op(*s);
    });
    if (!r) return R{};
    return std::move(*r);
  } catch (...) {
    return R{};  // the cell is poisoned by now; a label is not worth more
  }
}
}  // namespace

std::optional<HostSummary> lookup_host_params(const hostbook::HostBook& book, const RecordId& host_id) {
  return locked(book, [&](vault::storage::Storage& s) -> std::optional<HostSummary> {
    const auto& vd = s.vdoc();
    auto host = vault::doc::get<vault::records::Host>(vd, host_id);  // none for a tombstoned host
    if (!host || !*host) return std::nullopt;
    auto e = vault::params::hosts::effective_params(vd, **host, true);
    if (!e) return std::nullopt;
    HostSummary out;
    out.display = !(*host)->name.empty() ? (*host)->name : e->address;
    out.group_id = (*host)->group_id;
    out.startup_snippet_id = e->startup_snippet_id.value;
    if (auto jumps = e->jump_hosts(); !jumps.empty()) out.first_jump_host = jumps.front();
    return out;
  });
}

std::optional<std::string> lookup_device_text(const hostbook::HostBook& book, const RecordId& id) {
  return locked(book, [&](vault::storage::Storage& s) -> std::optional<std::string> {
    auto name = vault::devices::name_of(s, id);
    if (!name) return std::nullopt;
    return std::move(*name);
  });
}

}  // namespace korvane::core
