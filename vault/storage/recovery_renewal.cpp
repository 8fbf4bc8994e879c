// New recovery words for a vault whose recovery wrap was found damaged.
#include "vault/storage/storage.h"
#include "vault/unlock/access.h"

namespace korvane::vault::storage {
using K = VaultError::Kind;

VaultResult<void> Storage::renew_recovery(const key_tree::Key32& lmk) {
  auto secret = TRY(key_tree::random32());
  auto rk = TRY(unlock::derive_recovery_keys(header_.vault_id, header_.device_id, secret));
  const unlock::UnlockHeader on_disk = header_;
  auto fresh = TRY(unlock::wrap_key(header_, rk.public_key, rk.psk, lmk));
  fresh.recovery_wrap_damaged = false;
  auto json = TRY(fresh.serialize());
  // The document first: a crash before the header is written leaves the
  // header damaged, and the next open renews again.
  TRY(journal::commit(*this, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto access = vd.doc.root(doc::roots::access);
    TRY(unlock::write_recovery(access, field_key_, rk));
    // The old words' confirmation is not the new ones'.
    auto rec = access.get_map("recovery");
    if (!rec) return verr(K::document_invalid);
    if (!rec->get("confirmed_at").absent() && !rec->remove("confirmed_at")) return verr(K::document_invalid);
    return {};
  }));
  auto kept = std::move(device_keys_.recovery);
  device_keys_.recovery = SecretBytes(secret.view());
  recovery_challenge_.reset();
  if (auto r = replace_header(std::move(fresh), on_disk, json); !r) {
    device_keys_.recovery = std::move(kept);
    return r;
  }
  return {};
}

}  // namespace korvane::vault::storage
