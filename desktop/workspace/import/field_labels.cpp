/*
 * Turns the stored path of a changed field into words for the import review. Exact paths are
 * looked up in a constant table, a path that belongs to a family gets the family's label plus its
 * member's name, and a path that fits neither comes back as it is. No state is kept, so the
 * language can differ from call to call.
 */
#include "desktop/workspace/import/field_labels.h"

#include <array>
#include <utility>

namespace korvane::desktop::workspace::imports {
namespace {

// Whole paths first; the two families below name their member after the label.
constexpr std::array<std::pair<std::string_view, const char*>, 24> kLabels = {{
    {"name", "common.name"},
    {"address", "host_edit.address"},
    {"group_id", "host_edit.group"},
    {"parent_id", "import.field.parent"},
    {"tag_ids", "host_edit.tags"},
    {"notes", "import.field.notes"},
    {"ssh_config_alias", "import.field.alias"},
    {"ssh_config_extra", "import.field.extra"},
    {"allow_rsa_sha1", "import.field.rsa_sha1"},
    {"comment", "import.field.comment"},
    {"color", "import.field.color"},
    {"confirm_policy", "keys.detail.confirmation"},
    {"authenticator_label", "import.field.authenticator"},
    {"params.user", "host_edit.user"},
    {"params.port", "host_edit.port"},
    {"params.key_ids", "import.field.keys"},
    {"params.jump", "import.field.route"},
    {"params.auth_order", "import.field.auth_order"},
    {"params.forward_agent", "import.field.forward_agent"},
    {"params.keepalive_interval_s", "import.field.keepalive"},
    {"params.connect_timeout_s", "import.field.connect_timeout"},
    {"params.transport", "import.field.transport"},
    {"params.session_attach", "host_edit.section.after_connecting"},
    {"params.theme_id", "import.field.theme"},
}};

}  // namespace

// The steps run from exact to loose: "params.env.LANG" is not in the table, fits the prefix
// "params.env." and gives that label, " · " and "LANG".
std::string field_label(i18n::Language lang, std::string_view path) {
  if (path == "params.startup_snippet_id") return i18n::tr(lang, "import.field.startup_snippet");
  // A plain scan by equality, so the order of the table's entries does not matter.
  for (const auto& [p, key] : kLabels)
    if (path == p) return i18n::tr(lang, key);
  // One variable or one tag of the record: the family's label, then its name.
  for (const auto& [prefix, key] : {std::pair<std::string_view, const char*>{"params.env.", "import.field.env"},
                                    std::pair<std::string_view, const char*>{"tag_ids.", "host_edit.tags"}})
    if (path.starts_with(prefix) && path.size() > prefix.size())
      return i18n::tr(lang, key) + " · " + std::string(path.substr(prefix.size()));
  // A bare prefix such as "tag_ids." also ends here, since the size test above wants at least one
  // character after it.
  return std::string(path);
}

}  // namespace korvane::desktop::workspace::imports
