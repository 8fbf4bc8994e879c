#pragma once
// The key chooser of the host and group editors.
#include <QVariantList>

#include <optional>
#include <string_view>
#include <vector>

#include "desktop/workspace/host_editor/host_editor_rules.h"

namespace korvane::desktop::workspace::host_editor {

// The key chooser's rows (host and group editors): the three modes, then the
// vault's keys whose name or kind holds `query`; a row's "mode" is -1 for a key.
QVariantList key_option_rows(i18n::Language l, const std::optional<vault::records::KeySelection>& selection,
                             const std::vector<VaultKey>& keys, std::string_view query);

}  // namespace korvane::desktop::workspace::host_editor
