/*
 * Turns the local store's plaintext into one JSON object and back, on top of the byte-level load
 * and save that take the directory and keys.
 */
#include "vault/storage/local_store_object.h"

#include <nlohmann/json.hpp>

#include "common/secret.h"
#include "vault/records/json/strict_json.h"

namespace korvane::vault::storage::local_store {

using K = VaultError::Kind;

VaultResult<Value> load(const Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto plain = TRY(load(s.dir(), s.keys()));  // SecretBytes: zeroed when it goes
  std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  auto tree = records::json::parse(text);
  if (!tree) return verr(K::document_invalid);
  // A tree of another shape still holds the stored text, so it is scrubbed before the error drops
  // it.
  if (!tree->is_object()) {
    records::json::scrub(*tree);
    return verr(K::document_invalid);
  }
  return std::move(*tree);
}

VaultResult<void> save(const Storage& s, const Value& object) {
  auto text = records::json::dump(object);
  if (!text) return verr(K::document_invalid);
  // The text is copied into a buffer that zeroes itself, and only then wiped.
  SecretBytes plain(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  secure_zero(text->data(), text->size());
  return save(s.dir(), s.keys(), plain);
}

}  // namespace korvane::vault::storage::local_store
