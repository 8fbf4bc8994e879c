#pragma once
// The outer record of an export file, read as strictly as its format asks:
// every member known and present once (only "export_omissions" may be
// missing), "format", "secrets" and "app_version" exactly as written (no
// escape sequences), the typed members (omissions, devices) checked whole.
// The containers' elements are left to the import that decodes them.
#include <string_view>
#include <vector>

#include "vault/doc/write_value.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::vault::exchange {

// The file's tree, or "invalid json_import" for any refusal. `key_texts`,
// when given, gets the raw text of each element of "keys", in order (views
// into `text`).
VaultResult<doc::Json> read_envelope(std::string_view text, std::vector<std::string_view>* key_texts = nullptr);

}  // namespace korvane::vault::exchange
