#include "desktop/workspace/import/json_rows.h"

#include <map>

#include "common/display_safe.h"

namespace korvane::desktop::workspace::imports {
namespace {

namespace ji = core::hostbook::json_import;
namespace records = vault::records;
using Choice = ImportLine::Choice;

constexpr std::string_view kDot = " · ";
constexpr std::string_view kArrow = " → ";

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += kDot;
    out += p;
  }
  return out;
}

std::string address_text(const records::Host& h) {
  const bool port = h.params.port.has_value();
  std::string a = port && h.address.find(':') != std::string::npos ? "[" + h.address + "]" : h.address;
  if (h.params.user) a = *h.params.user + "@" + a;
  if (port) a += ":" + std::to_string(*h.params.port);
  return a;
}

std::string route_text(const records::Host& h) {
  if (!h.params.jump) return {};
  if (const auto* chain = std::get_if<records::JumpChain>(&*h.params.jump)) {
    if (chain->hosts.empty()) return {};
    std::string ids;
    for (const auto& id : chain->hosts) ids += (ids.empty() ? "" : ", ") + id.to_string();
    return std::string(kDot) + "ProxyJump " + ids;
  }
  if (const auto* cmd = std::get_if<records::ProxyCommand>(&*h.params.jump))
    return std::string(kDot) + "ProxyCommand " + cmd->command;
  return {};
}

std::string value_text(i18n::Language lang, const std::optional<vault::doc::Json>& v) {
  if (!v) return i18n::tr(lang, "import.default");
  return v->dump(-1, ' ', false, vault::doc::Json::error_handler_t::replace);
}

const std::vector<vault::doc::FieldChange>* list_of(const ji::Analysis& a, Choice c) {
  switch (c) {
    case Choice::host_field: return &a.host_changes;
    case Choice::group_field: return &a.group_changes;
    case Choice::tag_field: return &a.tag_changes;
    case Choice::none: break;
  }
  return nullptr;
}

}  // namespace

const vault::doc::FieldChange* change_of(const ji::Analysis& a, const ImportLine& line) {
  const auto* list = list_of(a, line.choice);
  return list && line.change < list->size() ? &(*list)[line.change] : nullptr;
}

vault::doc::FieldChange* change_of(ji::Analysis& a, const ImportLine& line) {
  return const_cast<vault::doc::FieldChange*>(change_of(static_cast<const ji::Analysis&>(a), line));
}

std::vector<ImportLine> json_rows(i18n::Language lang, const ji::Analysis& a) {
  auto safe = [](std::string_view s) { return display_safe(s); };
  auto tr = [lang](const char* key) { return i18n::tr(lang, key); };
  std::vector<ImportLine> out;
  out.push_back({tr("import.source_vault"), a.source_vault_id.to_string()});

  std::map<RecordId, std::string> host_names, tag_names;
  for (const auto& e : a.hosts) {
    const auto& h = e.record;
    host_names.emplace(h.id, h.name);
    out.push_back({safe(h.name),
                   join({tr(e.existing ? "import.existing" : "import.new"), safe(address_text(h))}) + safe(route_text(h))});
  }
  for (const auto& e : a.tags) {
    tag_names.emplace(e.record.id, e.record.name);
    if (e.existing) continue;
    std::string detail = tr("import.new_tag");
    if (e.record.color) detail += std::string(kDot) + safe(*e.record.color);
    out.push_back({safe(e.record.name), std::move(detail)});
  }
  if (a.source_defaults_apply) out.push_back({tr("import.connection_defaults"), tr("import.host_defaults")});
  for (const auto& e : a.groups)
    if (!e.existing) out.push_back({safe(e.record.name), join({tr("import.new_group"), e.record.id.to_string()})});
  // Deleted here: the import never brings them back.
  for (const auto& [id, name] : a.deleted) out.push_back({safe(name), join({tr("import.skipped"), id.to_string()})});
  // Kinds of records this import does not take yet.
  for (const auto& [kind, count] : a.left_out)
    out.push_back({tr("import.skipped"), join({kind, std::to_string(count)})});

  auto changes = [&](Choice kind, const std::vector<vault::doc::FieldChange>& list,
                     const std::map<RecordId, std::string>* names) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& c = list[i];
      std::string owner = c.record_id.to_string();
      if (names)
        if (auto it = names->find(c.record_id); it != names->end()) owner = it->second;
      ImportLine line{join({safe(owner), safe(c.path)}),
                      safe(value_text(lang, c.current)) + std::string(kArrow) + safe(value_text(lang, c.incoming))};
      line.choice = kind;
      line.change = i;
      out.push_back(std::move(line));
    }
  };
  changes(Choice::host_field, a.host_changes, &host_names);
  changes(Choice::tag_field, a.tag_changes, &tag_names);
  changes(Choice::group_field, a.group_changes, nullptr);
  return out;
}

}  // namespace korvane::desktop::workspace::imports
