#pragma once
// The lines the import review shows for a JSON export: where the file comes
// from, each host with what happens to it, the new groups and tags, what the
// file holds that stays out, and one line per differing field that the user
// may take. Plain values built on the UI thread from the core's analysis;
// texts from the file are made safe to draw here.
#include <optional>
#include <vector>

#include "core/hostbook/credential_import.h"
#include "core/hostbook/json_import.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/import/config_rows.h"

namespace korvane::desktop::workspace::imports {

std::vector<ImportLine> json_rows(i18n::Language lang, const core::hostbook::json_import::Analysis& analysis);

// The change a choice line offers; none for any other line.
const vault::doc::FieldChange* change_of(const core::hostbook::json_import::Analysis& analysis, const ImportLine& line);
vault::doc::FieldChange* change_of(core::hostbook::json_import::Analysis& analysis, const ImportLine& line);

// Whether the line's choice is taken; none for a line without one.
std::optional<bool> choice_taken(const core::hostbook::json_import::Analysis& analysis, const ImportLine& line);
// Takes the line's choice, or leaves it again; false for a line without one.
bool toggle_choice(core::hostbook::json_import::Analysis& analysis, const ImportLine& line);

// The rows the user kept: one selection for each line whose choice is taken,
// in the order the lines stand.
std::vector<core::hostbook::import_request::ImportSelection> kept_rows(
    const core::hostbook::json_import::Analysis& analysis, const std::vector<ImportLine>& lines);

}  // namespace korvane::desktop::workspace::imports
