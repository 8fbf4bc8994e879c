/*
 * Summarises the open vault for the export page in one pass under the lock. `load` hands `build`
 * to the host book, which runs it against the storage; `build` takes the key files from the same
 * identity export code that produces their contents, and the remaining counts from the document
 * itself.
 */
#include "core/hostbook/export_preview.h"

#include <limits>

#include "core/hostbook/host_book.h"
#include "vault/doc/records_access.h"
#include "vault/ops/identity_export.h"

namespace korvane::core::hostbook::export_preview {
namespace {

namespace ce = vault::ops::config_export;

// Saturates instead of wrapping, so an oversized count shows as the largest 32-bit value, not as a
// small number.
std::uint32_t clamp(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// Live records of a container (a deleted one leaves only its tombstone).
std::uint32_t live(const vault::doc::VaultDoc& vd, std::string_view root) {
  // Each key adds 1 when live and 0 when tombstoned: five keys with two deleted give 3.
  std::size_t n = 0;
  for (const auto& key : vd.doc.root(root).keys()) n += !vault::doc::is_tombstoned(vd, key);
  return clamp(n);
}

}  // namespace

vault::VaultResult<Preview> build(const vault::storage::Storage& s) {
  auto identities = TRY(ce::export_identity_files(s));
  const auto& vd = s.vdoc();
  Preview p;
  for (const auto& [name, text] : identities.files) p.key_file_names.push_back(name);
  for (const auto& [id, entry] : identities.entries) {
    // Hardware keys fall through here: they are counted below and also in `keys`, but name no
    // private key file.
    if (entry.kind == ce::IdentityEntry::Kind::software || entry.kind == ce::IdentityEntry::Kind::security_key)
      p.secret_key_file_names.push_back(entry.path);
    p.hardware_keys += entry.kind == ce::IdentityEntry::Kind::hardware;
  }
  p.keys = clamp(identities.entries.size());
  p.hosts = live(vd, vault::doc::roots::hosts);
  p.groups = live(vd, vault::doc::roots::groups);
  p.tunnels = live(vd, vault::doc::roots::tunnels);
  p.snippets = live(vd, vault::doc::roots::snippets);
  return p;
}

asio::awaitable<Result<Preview>> load(HostBook& book) {
  auto op = [](vault::storage::Storage& s) { return build(s); };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook::export_preview
