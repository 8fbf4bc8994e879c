#pragma once
// Saved SSH passwords per parameter layer: sealed with the vault's field key
// bound to the layer's container, record and field path; set, cleared,
// staged and released only for the destination they were saved for.
#include <optional>
#include <string>
#include <string_view>

#include "vault/params/destination.h"
#include "vault/params/stored.h"
#include "vault/storage/storage.h"

namespace korvane::vault {

namespace secrets {

VaultResult<SecretBytes> open_password(const storage::Storage& s, const params::ParamLayer& layer);
// Stores (a password given) or clears (none) the layer's password as one
// committed change; nothing is written when it is already so.
VaultResult<void> set_password(storage::Storage& s, const params::ParamLayer& layer, std::optional<crypto::ByteView> password);

// A password sealed for one layer, to be written later by `replace_password`
// provided the layer still holds what it held when staged.
struct PasswordChange {
  std::string label;
  crypto::Bytes sealed;
  std::optional<crypto::Bytes> expected;
  params::ParamLayer layer;
};
// A JSON string text (surrounding JSON white space allowed) decoded into a
// zeroing buffer; none when it is not one.
std::optional<SecretBytes> decode_json_string(std::string_view text);

// `password_json` is the new password as a JSON string. None: unchanged.
VaultResult<std::optional<PasswordChange>> prepare_password(const storage::Storage& s, const params::ParamLayer& layer,
                                                            std::string label, std::string_view password_json,
                                                            bool compare);
// Writes a staged change; a change step's part, it does not commit.
VaultResult<void> replace_password(const PasswordChange& change, doc::VaultDoc& vd);

// The password that applies to the host, or none when the host's destination
// is no longer the one the caller expects or no layer holds one.
VaultResult<std::optional<SecretBytes>> saved_password(const storage::Storage& s, const RecordId& host_id,
                                                       const params::hosts::Destination& expected);

}  // namespace secrets

}  // namespace korvane::vault
