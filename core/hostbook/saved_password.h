#pragma once
// A host's saved password as the sign-in sends it: the one step from the
// vault's opened bytes to text, for the connect road and the host book's task.
#include <optional>

#include "common/coded_error.h"
#include "common/secret.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::core::hostbook {

// The opened password as text; none stays none. Bytes that are no UTF-8 are
// "vault_corrupt". The opened buffer is wiped either way.
Result<std::optional<SecretString>> saved_password_text(vault::VaultResult<std::optional<SecretBytes>> opened);

}  // namespace korvane::core::hostbook
