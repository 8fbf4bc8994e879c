#pragma once
// The outer record of an export file, read as strictly as its format asks:
// every member known and present once (only "export_omissions" may be
// missing), "format", "secrets" and "app_version" exactly as written (no
// escape sequences), the typed members (omissions, devices) checked whole.
// The containers' elements are left to the import that decodes them.
#include <string_view>

#include "vault/doc/write_value.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::vault::exchange {

// The file's tree, or "invalid json_import" for any refusal.
VaultResult<doc::Json> read_envelope(std::string_view text);

}  // namespace korvane::vault::exchange
