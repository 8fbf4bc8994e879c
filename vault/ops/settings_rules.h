#pragma once
// Value rules checked when settings are saved (reading accepts any value of
// the right form).
#include <expected>

#include "common/component_errors/vault_error.h"
#include "vault/records/settings.h"

namespace korvane::vault::settings {

std::expected<void, VaultError> validate_local(const LocalSettings& s);
std::expected<void, VaultError> validate_portable(const Settings& s);

}  // namespace korvane::vault::settings
