/*
 * Builds a DocSnapshot in three steps that share its sets. begin_snapshot reads hosts, groups and
 * settings, note_record adds what the normalisation of other records dropped, and finish_snapshot
 * reads deployments and defaults and then works out which hosts are affected. Throughout, the size
 * of snap.fields before and after a piece of work tells whether that piece lost anything. The last
 * step must follow the others, because it spreads the marks they left in groups_with, keys_with,
 * host_keys and commented_hosts.
 */
#include <algorithm>

#include "vault/crdt/json.h"
#include "vault/doc/records_access.h"
#include "vault/doc/snapshot.h"
#include "vault/records/settings.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;

// Comparing with to_string refuses a key that parses but is not spelled in canonical form, so one
// id cannot appear under two spellings.
VaultResult<RecordId> check_key(std::string_view key) {
  auto id = RecordId::parse(key);
  if (!id || id->to_string() != key) return verr(K::document_invalid);
  return *id;
}

std::optional<RecordId> id_member(const Json& rec, const char* name) {
  auto it = rec.find(name);
  if (it == rec.end() || !it->is_string()) return std::nullopt;
  return RecordId::parse(it->get<std::string>());
}

// A state is either a known word or an object whose single key is a known word; the value under
// that key is not looked at. Null and other types fail.
bool valid_state(const Json& s) {
  auto known = [](const std::string& t) { return t == "deployed" || t == "removed" || t == "unknown"; };
  if (s.is_string()) return known(s.get<std::string>());
  return s.is_object() && s.size() == 1 && known(s.begin().key());
}

// Whether salvaging `stored` against `tmpl` would keep every member as it is
// and note no omission: each member known, written back by the record's own
// form `whole`, and none of its own members dropped there. `skip` is the
// member salvage leaves to another step.
bool keeps_every_member(const Json& stored, const Json& whole, const Json& tmpl, std::string_view skip) {
  if (!stored.is_object() || !whole.is_object()) return false;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    const std::string& k = it.key();
    if (k == skip) continue;
    // startup_snippet_id passes even when the template's written form lacks it, so its presence
    // alone does not send a record to salvage.
    if (!tmpl.contains(k) && k != "startup_snippet_id") return false;
    auto s = whole.find(k);
    if (s == whole.end()) return false;
    const Json& v = it.value();
    if (v.is_object() && s->is_object())
      for (auto m = v.begin(); m != v.end(); ++m)
        if (!s->contains(m.key())) return false;
  }
  return true;
}

// Reads one container in key order and hands the surviving records to `keep`, with true when
// salvage noted an omission. A bad key or a record that is not an object ends the whole read with
// an error instead of being skipped.
template <class T>
VaultResult<void> typed_records(const VaultDoc& vd, DocSnapshot& snap, std::string_view container, const T& templ,
                                const std::function<void(T&&, bool)>& keep) {
  Json record_tmpl, params_tmpl;
  try {
    record_tmpl = templ.to_value();
    params_tmpl = records::ConnectionParams{}.to_value();
  } catch (...) {
    return verr(K::document_invalid);
  }
  const Json no_params = Json::object();
  auto root = vd.doc.root(container);
  for (const auto& key : root.keys()) {
    auto id = TRY(check_key(key));
    auto rec = TRY(get_in(vd, container, id));
    if (!rec) continue;
    if (!rec->is_object()) return verr(K::document_invalid);
    // Taken before both salvage calls, so a loss inside params marks the record just as a loss at
    // its top level does.
    const auto before = snap.fields.size();
    const auto p = rec->find("params");
    const Json& params = p != rec->end() ? *p : no_params;
    // Nearly every record reads whole and loses nothing: it is then its own
    // salvage, without reading it again member by member.
    try {
      if (auto whole_rec = T::deserialize(*rec)) {
        const Json whole = whole_rec->to_value();
        const auto wp = whole.find("params");
        // The record check skips params because the next check compares them on their own. That
        // one skips the password, so a stored password alone does not force the slower path.
        if (wp != whole.end() && keeps_every_member(*rec, whole, record_tmpl, "params") &&
            keeps_every_member(params, *wp, params_tmpl, "password")) {
          keep(std::move(*whole_rec), false);
          continue;
        }
      }
    } catch (...) {
      return verr(K::document_invalid);
    }
    // Params are salvaged apart, under their own label prefix and template, and then replace
    // whatever the record's salvage left in that member.
    auto sp = TRY(salvage_against<records::ConnectionParams>(snap, container, key, "params.", params, params_tmpl));
    auto sr = TRY(salvage_against<T>(snap, container, key, "", *rec, record_tmpl));
    sr["params"] = std::move(sp);
    auto typed = T::deserialize(sr);
    if (!typed) return verr(K::document_invalid);
    keep(std::move(*typed), snap.fields.size() != before);
  }
  return {};
}

// An empty list counts as touching any key, while NoKeys touches none. With keys {A}, the list [B]
// gives false and [B, A] gives true.
bool selection_touches(const std::set<RecordId>& keys, const records::KeySelection& sel) {
  if (std::holds_alternative<records::NoKeys>(sel)) return false;
  const auto& list = std::get<std::vector<RecordId>>(sel);
  if (list.empty()) return true;
  return std::any_of(list.begin(), list.end(), [&](const RecordId& k) { return keys.contains(k); });
}
}  // namespace

VaultResult<DocSnapshot> begin_snapshot(const VaultDoc& vd) {
  DocSnapshot snap;
  auto& groups_with = snap.groups_with;

  // The placeholders exist only to be written out as templates: their members show salvage which
  // names a host or group knows. They are never added to the snapshot.
  records::Host placeholder_host;
  placeholder_host.id = RecordId::make();
  placeholder_host.name = placeholder_host.address = "export.invalid";
  records::Group placeholder_group;
  placeholder_group.id = RecordId::make();
  placeholder_group.name = "export";

  // Held whole until the hosts are written: grown by doubling, the moved-from
  // copies would stay in the heap beside it.
  snap.hosts.reserve(vd.doc.root(roots::hosts).size());
  TRY(typed_records<records::Host>(vd, snap, roots::hosts, placeholder_host,
                                   [&](records::Host&& h, bool omitted) {
                                     // A host that lost a member is marked at once. A group only
                                     // goes into groups_with, since the hosts below it are found
                                     // later by walking up from each host.
                                     if (omitted) snap.commented_hosts.insert(h.id);
                                     snap.hosts.push_back(std::move(h));
                                   }));
  TRY(typed_records<records::Group>(vd, snap, roots::groups, placeholder_group,
                                    [&](records::Group&& g, bool omitted) {
                                      if (omitted) groups_with.insert(g.id);
                                      // The id is copied out first because the same call moves
                                      // from g.
                                      auto id = g.id;
                                      snap.groups.insert_or_assign(id, std::move(g));
                                    }));

  // Settings: everything of "settings" but the host defaults.
  Json stored_settings = Json::object();
  auto settings_map = vd.doc.root(roots::settings);
  try {
    stored_settings = crdt::deep_json(settings_map);
  } catch (...) {
    return verr(K::document_invalid);
  }
  // finish_snapshot salvages the defaults as ConnectionParams; left in here they would be held
  // against the Settings template.
  stored_settings.erase("defaults");
  auto settings = TRY(salvage_record(snap, roots::settings, "", "", stored_settings, records::Settings{}));
  snap.settings = std::move(settings);
  // The policy is in the document but did not survive salvage. The flag makes finish_snapshot mark
  // every host.
  if (!settings_map.get("host_key_policy").absent() && !snap.settings.contains("host_key_policy")) snap.host_keys = true;

  // A root outside kRootOrder is noted as one omission with an empty id and the label "*", without
  // reading its content.
  for (const auto& name : vd.doc.root_names())
    if (std::find(kRootOrder.begin(), kRootOrder.end(), name) == kRootOrder.end())
      snap.omit(name, "", "*");
  return snap;
}

void note_record(DocSnapshot& snap, std::string_view container, const RecordId& id, const Json& rec,
                 const std::vector<std::string>& dropped) {
  const auto before = snap.fields.size();
  const std::string key = id.to_string();
  for (const auto& label : dropped)
    // Sealed secrets are left out of every export on purpose: no omission.
    if (!(container == roots::keys && (label == "private_key" || label == "key_handle")))
      snap.omit(container, key, label);
  // A key that dropped just "private_key" added nothing above and returns here; one that also
  // dropped another label goes on and is marked. As fields is a set, an omission noted earlier
  // does not count as new.
  if (snap.fields.size() == before) return;
  if (container == roots::keys) snap.keys_with.insert(id);
  // A certificate passes its loss on to its key, and a tunnel to its host. Without a readable id
  // the omission stays in fields but marks nothing.
  if (container == roots::certificates)
    if (auto k = id_member(rec, "key_id")) snap.keys_with.insert(*k);
  if (container == roots::tunnels)
    if (auto h = id_member(rec, "host_id")) snap.commented_hosts.insert(*h);
  if (container == roots::known_hosts) snap.host_keys = true;
}

VaultResult<DocSnapshot> snapshot(const VaultDoc& vd, const ExportNormaliser& normaliser) {
  auto snap = TRY(begin_snapshot(vd));
  for (std::string_view container : {roots::tags, roots::tunnels, roots::snippets, roots::certificates, roots::devices,
                                     roots::known_hosts, roots::keys}) {
    auto root = vd.doc.root(container);
    for (const auto& key : root.keys()) {
      auto id = TRY(check_key(key));
      auto rec = TRY(get_in(vd, container, id));
      if (!rec) continue;
      // Scrubbing comes before read_record, so the normaliser and note_record both see the
      // scrubbed snippet.
      if (container == roots::snippets && normaliser.scrub_snippet) normaliser.scrub_snippet(*rec);
      // Without a read_record callback these containers add no omissions, yet their keys and
      // records have still been read and can fail the snapshot.
      if (!normaliser.read_record) continue;
      auto n = TRY(normaliser.read_record(container, *rec));
      note_record(snap, container, id, *rec, n.dropped);
    }
  }
  TRY(finish_snapshot(vd, snap));
  return snap;
}

VaultResult<void> finish_snapshot(const VaultDoc& vd, DocSnapshot& snap) {
  const auto& groups_with = snap.groups_with;
  const auto& keys_with = snap.keys_with;
  const bool host_keys = snap.host_keys;
  auto deployments = vd.doc.root(roots::key_deployments);
  for (const auto& key : deployments.keys()) {
    auto rec = TRY(read_in(vd, roots::key_deployments, key));
    if (!rec) continue;
    if (!rec->is_object()) return verr(K::document_invalid);
    for (auto it = rec->begin(); it != rec->end(); ++it)
      if (it.key() != "state" && it.key() != "by_device" && it.key() != "checked_at")
        snap.omit(roots::key_deployments, key, it.key());
    auto st = rec->find("state");
    // A missing state is tested as null, which valid_state refuses, so absence is noted like a
    // malformed value.
    if (!valid_state(st == rec->end() ? Json(nullptr) : *st)) snap.omit(roots::key_deployments, key, "state");
  }

  const auto before_defaults = snap.fields.size();
  auto defaults = TRY(read_in(vd, roots::settings, "defaults"));
  if (defaults) {
    auto sd = TRY(salvage_record(snap, roots::settings, "", "defaults.", *defaults, records::ConnectionParams{}));
    auto typed = records::ConnectionParams::deserialize(sd);
    if (!typed) return verr(K::document_invalid);
    snap.defaults = std::move(*typed);
  }
  // Every host can fall back to the defaults, so a loss here marks all of them in the loop below.
  const bool defaults_omitted = snap.fields.size() != before_defaults;

  // Hosts whose export an omission touches: through their groups, their keys,
  // the host key data, the defaults, and then through jump chains.
  std::map<RecordId, std::vector<RecordId>> jump_index;
  for (const auto& h : snap.hosts) {
    std::vector<const records::Group*> chain;
    std::set<RecordId> visited;
    for (auto gid = h.group_id; gid;) {
      // The size is tested after the insert, so the 17th distinct group ends the walk and at most
      // 16 are used. A repeated id fails the insert and ends a cycle.
      if (!visited.insert(*gid).second || visited.size() == 17) break;
      if (groups_with.contains(*gid)) snap.commented_hosts.insert(h.id);
      auto it = snap.groups.find(*gid);
      if (it == snap.groups.end()) break;
      chain.push_back(&it->second);
      gid = it->second.parent_id;
    }
    // Finds the value in force for one member: the host's own, then that of the nearest group that
    // sets it, then the defaults, or null if none does. The pointer refers into the host, group or
    // defaults, which must stay unchanged while it is used.
    auto first = [&](auto member) -> const auto* {
      if ((h.params.*member)) return &*(h.params.*member);
      for (const auto* g : chain)
        if ((g->params.*member)) return &*(g->params.*member);
      if ((snap.defaults.*member)) return &*(snap.defaults.*member);
      using T = std::remove_reference_t<decltype(*(h.params.*member))>;
      return static_cast<const T*>(nullptr);
    };
    // The index runs backwards: if H jumps through J, then jump_index[J] holds H, so a mark on J
    // can be carried to H.
    if (const records::JumpSpec* jump = first(&records::ConnectionParams::jump))
      if (auto* c = std::get_if<records::JumpChain>(jump))
        for (const auto& j : c->hosts) jump_index[j].push_back(h.id);
    const records::KeySelection* keys = first(&records::ConnectionParams::key_ids);
    // A host with no key selection at any level counts as touched as soon as any key has an
    // omission, just like one with an empty list.
    if (defaults_omitted || host_keys ||
        (!keys_with.empty() && (!keys || selection_touches(keys_with, *keys))))
      snap.commented_hosts.insert(h.id);
  }
  // Carries marks along jump chains of any depth. If C is marked, B jumps through C and A through
  // B, then popping C pushes B, and popping B pushes A. Only newly inserted hosts are pushed, so
  // hosts that jump through each other cannot loop forever.
  std::vector<RecordId> stack(snap.commented_hosts.begin(), snap.commented_hosts.end());
  while (!stack.empty()) {
    auto id = stack.back();
    stack.pop_back();
    if (auto it = jump_index.find(id); it != jump_index.end())
      for (const auto& user : it->second)
        if (snap.commented_hosts.insert(user).second) stack.push_back(user);
  }
  return {};
}

}  // namespace korvane::vault::doc
