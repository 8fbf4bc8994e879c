#pragma once
// The lines the import review shows for a public key file or a user
// certificate: what the file holds, and the vault keys it may go with. Texts
// from the file are made safe to draw here.
#include <cstdint>
#include <string>
#include <vector>

#include "core/hostbook/key_file_source.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/import/config_rows.h"

namespace korvane::desktop::workspace::imports {

// "2024-02-29 13:05:09 UTC", or the plain number of seconds past year 9999.
std::string utc_seconds_text(std::uint64_t seconds);
// A critical option as "name" or "name = data", control and bidirectional
// characters escaped as "\u{hex}".
std::string cert_option_text(const std::string& name, const std::string& data);

std::vector<ImportLine> key_source_rows(i18n::Language lang, const core::hostbook::key_source::KeySource& source);

}  // namespace korvane::desktop::workspace::imports
