/*
 * Writes an open vault's export document as a fixed sequence of sink calls and can gather the same
 * sequence into one JSON tree. produce makes one pass over the tag-to-known-host containers,
 * noting omissions in a snapshot as it goes, then finishes that snapshot. Hosts and groups come
 * after, because their forms depend on the finished omissions. The omissions, key deployments and
 * settings close the document. preview runs produce with a sink that keeps everything in memory.
 */
#include "vault/ops/json_export.h"

#include <algorithm>

#include "vault/doc/deployments.h"
#include "vault/doc/records_access.h"

namespace korvane::vault::ops::json_export {
using doc::Json;
using K = VaultError::Kind;

// Emptiness is judged by snap.fields alone, so commented hosts without any omitted field still
// give none. Building or dumping the JSON can throw, for instance on text that is not valid UTF-8,
// and that becomes document_invalid.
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

// An error can come after the sink has taken earlier members, so a caller must discard partial
// output on failure. Exceptions are not caught around the whole walk; preview does that for
// itself.
VaultResult<void> produce(const storage::Storage& s, std::int64_t exported_at, bool keep_secret_snippet_defaults,
                          const doc::ExportNormaliser& normaliser, const RecordForms& forms, Sink& sink) {
  if (s.closed()) return verr(K::storage_failed);
  const doc::VaultDoc& vd = s.vdoc();
  // The other records' omissions are noted as they are written, in this one pass.
  auto snap = TRY(doc::begin_snapshot(vd));
  TRY(sink.member("format", Json("korvane-export")));
  TRY(sink.member("version", Json(1)));
  TRY(sink.member("secrets", Json("omitted")));
  TRY(sink.member("vault_id", Json(s.keys().vault_id.to_string())));
  TRY(sink.member("exported_at", Json(exported_at)));
  TRY(sink.member("app_version", Json("1.0.0-beta.1")));
  for (std::string_view container : {doc::roots::tags, doc::roots::tunnels, doc::roots::snippets, doc::roots::keys,
                                     doc::roots::certificates, doc::roots::devices, doc::roots::known_hosts}) {
    std::vector<RecordId> ids;
    for (const auto& key : vd.doc.root(container).keys()) {
      auto id = RecordId::parse(key);
      // The key must equal the id's own text form, so a key that parses but prints differently
      // fails the export.
      if (!id || id->to_string() != key) return verr(K::document_invalid);
      ids.push_back(*id);
    }
    std::stable_sort(ids.begin(), ids.end());
    TRY(sink.open_list(container));
    for (const auto& id : ids) {
      auto rec = TRY(doc::get_in(vd, container, id));
      if (!rec) continue;
      // Scrubbing comes before read_record and note_record, so both see the snippet without what
      // was scrubbed.
      if (container == doc::roots::snippets && !keep_secret_snippet_defaults && normaliser.scrub_snippet)
        normaliser.scrub_snippet(*rec);
      if (!normaliser.read_record) return verr(K::document_invalid);  // never export records unchecked
      // Sealed secrets are bound to this vault: they never leave it, whatever
      // the normaliser keeps.
      if (container == doc::roots::keys && rec->is_object())
        for (const char* sealed : {"private_key", "key_handle"}) rec->erase(sealed);
      auto n = TRY(normaliser.read_record(container, *rec));
      // Noted even when the normaliser returns no record, so a record left out entirely still
      // reaches the snapshot.
      doc::note_record(snap, container, id, *rec, n.dropped);
      if (n.record) TRY(sink.record(std::move(*n.record)));
    }
    TRY(sink.close_list());
  }
  // Must follow the last note_record and precede the host and group forms, which consult the
  // snapshot.
  TRY(doc::finish_snapshot(vd, snap));
  std::vector<const records::Host*> hosts;
  hosts.reserve(snap.hosts.size());
  // Sorts pointers instead of copying hosts; they stay valid as long as snap.hosts is not
  // modified.
  for (const auto& h : snap.hosts) hosts.push_back(&h);
  std::stable_sort(hosts.begin(), hosts.end(), [](const records::Host* a, const records::Host* b) { return a->id < b->id; });
  TRY(sink.open_list(doc::roots::hosts));
  for (const auto* h : hosts) {
    std::optional<Json> form;
    // A supplied form is written as returned. strip_omitted runs just on the default form, so the
    // callback has to apply the snapshot's omissions itself.
    if (forms.host) {
      auto f = TRY(forms.host(*h, snap));
      form = std::move(f);
    } else {
      form = h->to_value();
      snap.strip_omitted(doc::roots::hosts, h->id, *form);
    }
    if (form) TRY(sink.record(std::move(*form)));
  }
  TRY(sink.close_list());
  TRY(sink.open_list(doc::roots::groups));
  for (const auto& [id, g] : snap.groups) {
    std::optional<Json> form;
    if (forms.group) {
      auto f = TRY(forms.group(g, snap));
      form = std::move(f);
    } else {
      form = g.to_value();
      snap.strip_omitted(doc::roots::groups, id, *form);
    }
    if (form) TRY(sink.record(std::move(*form)));
  }
  TRY(sink.close_list());
  auto text = TRY(preview_text(snap));
  if (text) {
    Json omissions;
    try {
      omissions = Json::parse(*text);
    } catch (...) {
      return verr(K::document_invalid);
    }
    TRY(sink.member("export_omissions", std::move(omissions)));
  }
  std::vector<Json> deps;
  TRY(doc::key_deployments(vd, deps));
  TRY(sink.member("key_deployments", Json(deps)));
  if (!snap.settings.is_object()) return verr(K::document_invalid);
  Json settings = Json::object();
  // The member is written only if the vault stores defaults. Null fields are dropped except
  // startup_snippet_id: {"port":22,"startup_snippet_id":null,"user":null} becomes
  // {"port":22,"startup_snippet_id":null}.
  if (!vd.doc.root(doc::roots::settings).get("defaults").absent()) {
    Json d = snap.defaults.to_value();
    if (d.is_object()) {
      for (auto it = d.begin(); it != d.end();) {
        if (it.value().is_null() && it.key() != "startup_snippet_id") it = d.erase(it);
        else ++it;
      }
    }
    settings["defaults"] = std::move(d);
  }
  for (auto it = snap.settings.begin(); it != snap.settings.end(); ++it) {
    // Works on a copy, so confirm_policy rewrites the exported value and leaves the snapshot as it
    // was.
    Json v = it.value();
    if (it.key() == "keys.default_confirm_policy" && forms.confirm_policy) forms.confirm_policy(v);
    settings[it.key()] = std::move(v);
  }
  return sink.member("settings", std::move(settings));
}

namespace {
// list points at the open array inside out, so record may be called only between open_list and
// close_list.
struct TreeSink : Sink {
  Json out = Json::object();
  Json* list = nullptr;
  VaultResult<void> member(std::string_view name, Json&& value) override {
    out[std::string(name)] = std::move(value);
    return {};
  }
  VaultResult<void> open_list(std::string_view name) override {
    list = &(out[std::string(name)] = Json::array());
    return {};
  }
  VaultResult<void> record(Json&& record) override {
    list->push_back(std::move(record));
    return {};
  }
  VaultResult<void> close_list() override {
    list = nullptr;
    return {};
  }
};
}  // namespace

VaultResult<Json> preview(const storage::Storage& s, std::int64_t exported_at, bool keep_secret_snippet_defaults,
                          const doc::ExportNormaliser& normaliser, const RecordForms& forms) {
  TreeSink tree;
  // Turns exceptions from the callbacks or from JSON handling into an error; the partial tree is
  // dropped.
  try {
    TRY(produce(s, exported_at, keep_secret_snippet_defaults, normaliser, forms, tree));
  } catch (...) {
    return verr(K::document_invalid);
  }
  return std::move(tree.out);
}

}  // namespace korvane::vault::ops::json_export
