/*
 * Derives the object key of one generation for one vault and passes it to the opener together with
 * the sealed bytes, which are not looked at here.
 */
#include "vault/devices/sync_keys.h"

namespace korvane::vault::devices {

static_assert(kObjectLabel.size() == 15);

std::uint64_t sync_key_id(crypto::ByteView key32) { return key_tree::key_id_of(key32); }

VaultResult<SecretBytes> open_sync_object(const GenerationKey& key, const RecordId& vault_id,
                                          const ObjectOpener& opener, crypto::ByteView sealed) {
  ObjectKey object;
  object.key_id = sync_key_id(key.key);
  object.key = key_tree::derive(key.key, vault_id, kObjectLabel);
  object.vault_id = vault_id;
  object.generation = key.generation;
  // Calling an empty std::function would throw std::bad_function_call, so this case returns an
  // error instead.
  if (!opener) return verr(VaultError::Kind::document_invalid);
  return opener(object, sealed);
}

}  // namespace korvane::vault::devices
