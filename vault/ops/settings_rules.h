#pragma once
// Value rules checked when settings are saved (reading accepts any value of
// the right form).
#include "common/result.h"

#include "common/component_errors/vault_error.h"
#include "vault/records/settings.h"

namespace korvane::vault::ops::settings {

Expected<void, VaultError> validate_local(const records::LocalSettings& s);
Expected<void, VaultError> validate_portable(const records::Settings& s);

}  // namespace korvane::vault::ops::settings
