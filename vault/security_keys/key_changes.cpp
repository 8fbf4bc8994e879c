/*
 * Compares a matched import candidate with its stored record by turning both into JSON values and
 * appending each differing user-visible field to the caller's list.
 */
#include "vault/security_keys/key_changes.h"

#include "vault/doc/write_value.h"

namespace korvane::vault::security_keys {

VaultResult<void> security_key_changes(const SecurityKeyCandidate& candidate, std::vector<KeyFieldChange>& changes) {
  if (!candidate.matched || candidate.skip_compare) return {};
  Value current, incoming;
  try {
    current = candidate.matched->to_value();
    incoming = candidate.imported.to_value();
  } catch (...) {
    return std::unexpected(VaultError::invalid("security_key"));
  }
  for (const char* field : {"name", "comment", "authenticator_label"}) {
    // A missing key reads as null, so absent on one side and null on the other is no change.
    auto read = [field](const Value& v) { return v.contains(field) ? v.at(field) : Value(nullptr); };
    auto a = read(current), b = read(incoming);
    if (!doc::json_equal(a, b)) changes.push_back({field, std::move(a), std::move(b), false});
  }
  return {};
}

}  // namespace korvane::vault::security_keys
