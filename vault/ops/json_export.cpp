#include "vault/ops/json_export.h"

#include <algorithm>

#include "vault/doc/deployments.h"
#include "vault/doc/records_access.h"

namespace korvane::vault::ops::json_export {
using doc::Json;
using K = VaultError::Kind;

VaultResult<std::optional<std::string>> preview_text(const doc::DocSnapshot& snap) {
  if (snap.fields.empty()) return std::optional<std::string>{};
  try {
    Json o = Json::object();
    Json fields = Json::array();
    for (const auto& [c, i, l] : snap.fields) fields.push_back(Json::array({c, i, l}));
    Json hosts = Json::array();
    for (const auto& h : snap.commented_hosts) hosts.push_back(h.to_string());
    o["fields"] = std::move(fields);
    o["commented_hosts"] = std::move(hosts);
    return std::optional<std::string>(o.dump(2));
  } catch (...) {
    return verr(K::document_invalid);
  }
}

VaultResult<Json> preview(const storage::Storage& s, std::int64_t exported_at, bool keep_secret_snippet_defaults,
                          const doc::ExportNormaliser& normaliser, const RecordForms& forms) {
  if (s.closed()) return verr(K::storage_failed);
  const doc::VaultDoc& vd = s.vdoc();
  auto snap = TRY(doc::snapshot(vd, normaliser));
  Json out = Json::object();
  out["format"] = "korvane-export";
  out["version"] = 1;
  out["secrets"] = "omitted";
  out["vault_id"] = s.keys().vault_id.to_string();
  out["exported_at"] = exported_at;
  out["app_version"] = "1.0.0-beta.1";
  for (std::string_view container : {doc::roots::tags, doc::roots::tunnels, doc::roots::snippets, doc::roots::keys,
                                     doc::roots::certificates, doc::roots::devices, doc::roots::known_hosts}) {
    std::vector<RecordId> ids;
    for (const auto& key : vd.doc.root(container).keys()) {
      auto id = RecordId::parse(key);
      if (!id || id->to_string() != key) return verr(K::document_invalid);
      ids.push_back(*id);
    }
    std::stable_sort(ids.begin(), ids.end());
    Json arr = Json::array();
    for (const auto& id : ids) {
      auto rec = TRY(doc::get_in(vd, container, id));
      if (!rec) continue;
      if (container == doc::roots::snippets && !keep_secret_snippet_defaults && normaliser.scrub_snippet)
        normaliser.scrub_snippet(*rec);
      if (!normaliser.read_record) return verr(K::document_invalid);  // never export records unchecked
      // Sealed secrets are bound to this vault: they never leave it, whatever
      // the normaliser keeps.
      if (container == doc::roots::keys && rec->is_object())
        for (const char* sealed : {"private_key", "key_handle"}) rec->erase(sealed);
      auto n = TRY(normaliser.read_record(container, *rec));
      if (n.record) arr.push_back(std::move(*n.record));
    }
    out[std::string(container)] = std::move(arr);
  }
  auto hosts = snap.hosts;
  std::stable_sort(hosts.begin(), hosts.end(), [](const records::Host& a, const records::Host& b) { return a.id < b.id; });
  Json harr = Json::array();
  for (const auto& h : hosts) {
    std::optional<Json> form;
    if (forms.host) {
      auto f = TRY(forms.host(h, snap));
      form = std::move(f);
    } else {
      form = h.to_value();
      snap.strip_omitted(doc::roots::hosts, h.id, *form);
    }
    if (form) harr.push_back(std::move(*form));
  }
  out["hosts"] = std::move(harr);
  Json garr = Json::array();
  for (const auto& [id, g] : snap.groups) {
    std::optional<Json> form;
    if (forms.group) {
      auto f = TRY(forms.group(g, snap));
      form = std::move(f);
    } else {
      form = g.to_value();
      snap.strip_omitted(doc::roots::groups, id, *form);
    }
    if (form) garr.push_back(std::move(*form));
  }
  out["groups"] = std::move(garr);
  auto text = TRY(preview_text(snap));
  if (text) {
    try {
      out["export_omissions"] = Json::parse(*text);
    } catch (...) {
      return verr(K::document_invalid);
    }
  }
  std::vector<Json> deps;
  TRY(doc::key_deployments(vd, deps));
  out["key_deployments"] = Json(deps);
  if (!snap.settings.is_object()) return verr(K::document_invalid);
  Json settings = Json::object();
  if (!vd.doc.root(doc::roots::settings).get("defaults").absent()) {
    Json d = snap.defaults.to_value();
    if (d.is_object())
      for (auto it = d.begin(); it != d.end();)
        if (it.value().is_null() && it.key() != "startup_snippet_id") it = d.erase(it);
        else ++it;
    settings["defaults"] = std::move(d);
  }
  for (auto it = snap.settings.begin(); it != snap.settings.end(); ++it) {
    Json v = it.value();
    if (it.key() == "keys.default_confirm_policy" && forms.confirm_policy) forms.confirm_policy(v);
    settings[it.key()] = std::move(v);
  }
  out["settings"] = std::move(settings);
  return out;
}

VaultResult<std::string> preview_bytes(const storage::Storage& s, std::int64_t exported_at, const doc::ExportNormaliser& normaliser,
                                       const RecordForms& forms) {
  auto doc = TRY(preview(s, exported_at, false, normaliser, forms));
  try {
    std::string out;
    out.reserve(128);
    out = doc.dump(2);
    return out;
  } catch (...) {
    return verr(K::document_invalid);
  }
}

}  // namespace korvane::vault::ops::json_export
