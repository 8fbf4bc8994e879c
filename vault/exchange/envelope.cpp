#include "vault/exchange/envelope.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/crypto/base64.h"
#include "vault/records/json/spanned.h"
#include "vault/records/settings.h"

namespace korvane::vault::exchange {
namespace {
using doc::Json;

constexpr std::array<std::string_view, 18> kMembers = {
    "format",  "version", "secrets",      "vault_id", "exported_at", "app_version",      "tags",   "tunnels",
    "snippets", "keys",   "certificates", "devices",  "known_hosts", "hosts",            "groups", "export_omissions",
    "key_deployments", "settings"};
constexpr std::array<std::string_view, 10> kLists = {"tags",    "tunnels",     "snippets", "keys",   "certificates",
                                                     "devices", "known_hosts", "hosts",    "groups", "key_deployments"};

bool is_id(const Json& v) { return v.is_string() && RecordId::parse(v.get_ref<const std::string&>()); }

// A string written without escapes: its raw text is the quoted value itself.
bool plain_string(const Json& v, std::string_view raw) {
  return v.is_string() && raw.find('\\') == std::string_view::npos;
}

bool omissions_ok(const Json& o) {
  if (o.is_null()) return true;
  if (!o.is_object() || o.size() != 2 || !o.contains("fields") || !o.contains("commented_hosts")) return false;
  const Json& fields = o["fields"];
  if (!fields.is_array()) return false;
  for (const auto& f : fields) {
    if (!f.is_array() || f.size() != 3) return false;
    for (const auto& s : f)
      if (!s.is_string()) return false;
  }
  const Json& hosts = o["commented_hosts"];
  if (!hosts.is_array()) return false;
  for (const auto& h : hosts)
    if (!is_id(h)) return false;
  return true;
}

// A device's public key: the padded standard Base64 of 32 bytes, 44 characters.
bool device_key_ok(const Json& v) {
  if (!v.is_string()) return false;
  const auto& t = v.get_ref<const std::string&>();
  if (t.size() != 44) return false;
  auto b = crypto::base64_decode(t);
  return b && b->size() == 32;
}

bool devices_ok(const Json& list) {
  for (const auto& d : list) {
    if (!d.is_object() || !is_id(d.value("id", Json())) || !d.contains("name") || !d["name"].is_string() ||
        !d.contains("platform") || !d["platform"].is_string())
      return false;
    for (const char* key : {"sign_public_key", "kex_public_key"})
      if (auto k = d.find(key); k != d.end() && !device_key_ok(*k)) return false;
  }
  return true;
}
// The settings an export carries: the portable ones, each by its name as
// the default settings write it, and the host defaults. A device setting or a
// name this version does not know refuses the file (a second member of one
// name never gets past the parser).
bool settings_ok(const Json& settings) {
  static const Json portable = records::Settings{}.to_value();
  for (const auto& [name, value] : settings.items())
    if (name != "defaults" && !portable.contains(name)) return false;
  return true;
}

}  // namespace

VaultResult<Json> read_envelope(std::string_view text, std::vector<std::string_view>* key_texts) {
  const auto refused = std::unexpected(VaultError::invalid("json_import"));
  auto read = records::json::parse_spanned(text);
  if (!read || !read->value.is_object()) return refused;
  Json& root = read->value;
  if (read->spans.size() != root.size()) return refused;
  std::size_t at = 0;
  for (const auto& [name, value] : root.items()) {
    const std::string_view raw = read->spans[at++];
    if (std::ranges::find(kMembers, name) == kMembers.end()) return refused;
    if ((name == "format" || name == "secrets" || name == "app_version") && !plain_string(value, raw)) return refused;
    if (name == "keys" && key_texts) {
      auto elements = records::json::parse_spanned(raw);
      if (!elements) return refused;
      *key_texts = std::move(elements->spans);
    }
  }
  for (auto m : kMembers)
    if (m != "export_omissions" && !root.contains(m)) return refused;

  if (root["format"] != "korvane-export") return refused;
  const Json& version = root["version"];
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() != 1) return refused;
  if (root["secrets"] != "included" && root["secrets"] != "omitted") return refused;
  if (root["app_version"].get_ref<const std::string&>().empty()) return refused;
  if (!is_id(root["vault_id"])) return refused;
  const Json& at_time = root["exported_at"];
  if (!at_time.is_number_integer() ||
      (at_time.is_number_unsigned() && at_time.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
    return refused;
  for (auto m : kLists)
    if (!root[m].is_array()) return refused;
  if (!root["settings"].is_object() || !settings_ok(root["settings"])) return refused;
  if (auto o = root.find("export_omissions"); o != root.end() && !omissions_ok(*o)) return refused;
  if (!devices_ok(root["devices"])) return refused;
  return std::move(root);
}

}  // namespace korvane::vault::exchange
