/*
 * Reads a device's name under the host book's lock and turns an expired cell, closed storage, a
 * vault error or an exception into an empty result.
 */
#include "core/host_lookup.h"

#include "core/hostbook/host_book.h"
#include "vault/devices/devices.h"

namespace korvane::core {

std::optional<std::string> lookup_device_text(const hostbook::HostBook& book, const RecordId& id) {
  auto cell = book.cell().lock();
  if (!cell) return std::nullopt;
  try {
    auto r = cell->run_locked([&](std::unique_ptr<vault::storage::Storage>& s) -> vault::VaultResult<std::optional<std::string>> {
      if (!s || s->closed()) return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::storage_failed));
      return vault::devices::name_of(*s, id);
    });
    // A failed lookup and a successful one without a name end alike.
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
  } catch (...) {
    return std::nullopt;  // the cell is poisoned by now; a label is not worth more
  }
}

}  // namespace korvane::core
