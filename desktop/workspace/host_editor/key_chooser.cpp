/*
 * Turns a key selection into chooser rows in one pass without keeping state: the mode rows ignore
 * the query, the key rows are filtered by it, and the selection only sets the marks.
 */
#include "desktop/workspace/host_editor/key_chooser.h"

#include <algorithm>

#include "common/display_safe.h"
#include "desktop/workspace/host_editor/view_rows.h"
#include "desktop/workspace/hosts/host_filter.h"

namespace korvane::desktop::workspace::host_editor {
QVariantList key_option_rows(i18n::Language l, const std::optional<vault::records::KeySelection>& selection,
                             const std::vector<VaultKey>& keys, std::string_view query_text) {
  QVariantList out;
  const auto* ids = selection ? std::get_if<std::vector<RecordId>>(&*selection) : nullptr;
  // The order must match mode_ids and mode_keys, since one index reads all three. `ids` is null
  // both without a selection and for its other alternative, so the last entry tests `selection`
  // too. With two chosen ids all three are false and only key rows can be marked.
  const bool modes[] = {!selection, ids && ids->empty(), selection && !ids};
  const char* mode_ids[] = {"host-keys-inherit", "host-keys-auto", "host-keys-none"};
  const char* mode_keys[] = {"host_edit.keys_inherit", "host_edit.keys_auto", "host_edit.keys_none"};
  for (int m = 0; m < 3; ++m)
    out.push_back(row({{"id", QString::fromLatin1(mode_ids[m])}, {"value", QString()}, {"mode", m},
                       {"label", q(i18n::tr(l, mode_keys[m]))}, {"selected", modes[m]}}));
  const auto query = lower(trim_blanks(query_text));
  for (const auto& k : keys) {
    // A blank query keeps every key.
    if (!query.empty() && lower(k.name).find(query) == std::string::npos &&
        lower(k.kind).find(query) == std::string::npos)
      continue;
    const bool chosen = ids && std::find(ids->begin(), ids->end(), k.id) != ids->end();
    out.push_back(row({{"id", q("host-key-" + k.id.to_string())}, {"value", q(k.id.to_string())}, {"mode", -1},
                       {"label", q(display_safe(k.name) + " \u00b7 " + display_safe(k.kind))}, {"selected", chosen}}));
  }
  return out;
}

}  // namespace korvane::desktop::workspace::host_editor
