/*
 * Turns the text of a vault export into an Analysis and, once the caller has marked its choices
 * there, writes the chosen parts into the open vault. The analysis side only reads and compares;
 * the commit side runs apply inside one journal commit. The vault can change between the two, so
 * the Analysis carries the records it saw, and apply refuses with import_preview_stale when they
 * no longer match. Order matters on both sides: later analysis steps rely on lists that earlier
 * ones have trimmed, and old destinations are noted before the first write. The coroutines at the
 * end move blocking work to a pool and reach storage through HostBook.
 */
#include "core/hostbook/json_import.h"

#include "core/hostbook/json_import_keys.h"
#include "core/hostbook/json_import_routes.h"

#include <exception>
#include <map>
#include <memory>
#include <set>

#include "common/async/hop.h"
#include "common/local_files.h"
#include "common/secret.h"
#include "vault/commits/group_write.h"
#include "vault/commits/host_commits.h"
#include "vault/doc/records_access.h"
#include "vault/doc/settings.h"
#include "vault/exchange/envelope.h"
#include "vault/exchange/portable_export.h"
#include "vault/ops/settings_ops.h"
#include "vault/import/carry_defaults.h"
#include "vault/import/elements.h"
#include "vault/import/file_ids.h"
#include "vault/import/tags_import.h"
#include "vault/records/snippet.h"
#include "vault/known_hosts/validate.h"
#include "vault/params/destination.h"
#include "vault/params/effective.h"
#include "vault/records/host_rules.h"
#include "vault/records/json/strict_json.h"

namespace korvane::core::hostbook::json_import {
namespace {

using vault::VaultError;
using vault::VaultResult;
using vault::doc::FieldChange;
using vault::doc::Json;
using vault::records::Group;
using vault::records::Host;
using vault::records::Tag;
using K = VaultError::Kind;
using keyed::changed;

template <class T>
VaultResult<T> refuse(K kind) {
  return std::unexpected(VaultError::of(kind));
}

// The records of one array of the file; its absence is an empty list.
template <class T>
VaultResult<std::vector<T>> records_of(const Json& root, const std::string& key, std::size_t max) {
  std::vector<T> out;
  auto it = root.find(key);
  if (it == root.end()) return out;
  // A key that is present with another type, null included, is an error and not an empty list.
  if (!it->is_array()) return std::unexpected(VaultError::invalid(key));
  // Checked before any element is read, so an oversized array costs no parsing; exactly max
  // elements still pass.
  if (it->size() > max) return refuse<std::vector<T>>(K::input_too_large);
  std::set<RecordId> ids;
  for (const auto& v : *it) {
    auto r = T::deserialize(v);
    if (!r) return std::unexpected(VaultError::invalid(key));
    // Ids must be unique within the array: change rows are matched to their record by id alone, so
    // two records with one id would share their rows.
    if (!ids.insert(r->id).second) return std::unexpected(VaultError::invalid("id"));
    out.push_back(std::move(*r));
  }
  return out;
}

// Time stamps differ on every copy: they are no choice for the user.
bool timestamp(const std::string& path) { return path == "created_at" || path == "updated_at"; }

VaultResult<void> differences(const RecordId& id, const Json& stored, const Json& incoming,
                              std::vector<FieldChange>& out) {
  // The rows are gathered apart from out, which collects those of many records, so that the time
  // stamp rows of this one can be dropped on the way.
  std::vector<FieldChange> all;
  TRY(vault::doc::merge_entries(id, stored, incoming, all));
  for (auto& c : all)
    if (!timestamp(c.path)) out.push_back(std::move(c));
  return {};
}

// What the analysis saw must still be what the vault holds.
template <class T>
VaultResult<void> unchanged(const vault::doc::VaultDoc& vd, const Entry<T>& e) {
  auto stored = TRY(vault::doc::get<T>(vd, e.record.id));
  // Both sides are optionals, so three cases count as stale: the record changed, it was deleted,
  // or one has appeared under an id that was free during the analysis.
  if (stored != e.existing) return std::unexpected(VaultError::of(K::import_preview_stale));
  return {};
}

using Recorded = std::vector<std::pair<RecordId, vault::params::hosts::Destination>>;

// Where each host's inherited saved password goes before the change.
// A host whose password the import replaces is not held to its old destination.
using Owners = std::set<std::pair<std::uint8_t, RecordId>>;
// Notes where a host's password goes now, to be compared once the writes are done. Most early
// returns mean that there is nothing to hold the host to; only a failed read is an error.
VaultResult<void> record_destination(const vault::doc::VaultDoc& vd, const RecordId& id, std::set<RecordId>& seen,
                                     const Owners& replaced, Recorded& out) {
  // The set is shared by the calls of one commit: a host reached through its own row and through
  // two changed groups is recorded once.
  if (!seen.insert(id).second) return {};
  if (replaced.contains({static_cast<std::uint8_t>(vault::params::ParamLayer::Kind::host), id})) return {};
  auto h = TRY(vault::doc::get<Host>(vd, id));
  // A new host can have accepted rows too, but it is not in the vault yet and has no old
  // destination.
  if (!h) return {};
  auto e = TRY(vault::params::hosts::effective_params(vd, *h, true));
  if (!e.password_source) return {};
  // The password may come from another layer, such as a group. If that owner is among the replaced
  // ones, the host is not held to its old destination either.
  if (replaced.contains({static_cast<std::uint8_t>(e.password_source->kind), e.password_source->id})) return {};
  out.emplace_back(id, vault::params::hosts::destination_of(h->address, e));
  return {};
}

// Json access in here can throw on a value of an unexpected type. Call it through analyse, which
// turns the exception into an error.
VaultResult<Analysis> analyse_text(const vault::storage::Storage& s, std::string_view text, const KeyTargets& targets,
                                   const KeyHosts& key_hosts) {
  std::vector<std::string_view> key_texts;
  auto parsed = TRY(vault::exchange::read_envelope(text, &key_texts));
  // The tree is changed while it is read: passwords are taken out first, and whole arrays are
  // moved out further down.
  Json& root = parsed;
  // The records the export left a field out of, per container, and the head
  // of every key record, before any record is read.
  const auto omitted = root.find("export_omissions");
  // Points into the tree and is used up to affected_records, so this entry has to stay in place
  // until then.
  const Json* omissions = omitted == root.end() ? nullptr : &*omitted;
  keyed::FileFacts facts;
  auto known_hosts_left_out = TRY(vault::import::omitted_ids(omissions, "known_hosts"));
  auto tunnels_left_out = TRY(vault::import::omitted_ids(omissions, "tunnels"));
  auto snippets_left_out = TRY(vault::import::omitted_ids(omissions, "snippets"));
  facts.certificates_left_out = TRY(vault::import::omitted_ids(omissions, "certificates"));
  facts.key_checks_left_out = vault::import::omitted_deployment_ids(omissions);
  facts.key_kinds = TRY(vault::import::key_kinds(key_texts));
  facts.targets = targets;
  auto source = vault::import::id_member(root, "vault_id");
  if (!source) return std::unexpected(VaultError::invalid("vault_id"));
  const auto& vd = s.vdoc();
  Analysis a;
  a.source_vault_id = *source;
  a.vault_id = s.keys().vault_id;

  // Saved passwords leave the records before they are read.
  TRY(keyed::take_passwords(root, a));
  auto hosts = TRY(records_of<Host>(root, "hosts", kMaxHosts));
  auto groups = TRY(records_of<Group>(root, "groups", vault::import::kMaxElements));
  auto tags = TRY(records_of<Tag>(root, "tags", vault::import::kMaxElements));
  // One invalid record ends the whole analysis; it is not skipped with the rest going on.
  for (const auto& h : hosts) TRY(vault::records::hosts::validate_host(h));
  for (const auto& g : groups) TRY(vault::commits::validate_named(g));
  // Needs both lists whole: the loops below move records out of them and set deleted ones aside.
  a.omitted_affects = TRY(vault::import::affected_records(omissions, hosts, groups));

  // The file's hosts relied on its own defaults: stored here they keep them.
  vault::records::ConnectionParams source_defaults;
  // Settings that are absent or not an object are passed over, and source_defaults then stays
  // empty.
  if (auto settings = root.find("settings"); settings != root.end() && settings->is_object()) {
    // The import takes no setting: one the file sets otherwise stays as it is here.
    Json here = TRY(vault::ops::settings::read_settings(s)).to_value();
    // The vault's policy is rewritten by the exchange's own function first, so that the comparison
    // below sets like against like.
    if (auto p = here.find("keys.default_confirm_policy"); p != here.end()) vault::exchange::write_confirm_policy(*p);
    // The defaults are passed over here because they are carried into the hosts instead. A setting
    // this vault does not know counts as kept too.
    for (const auto& [name, value] : settings->items())
      if (name != "defaults" && (!here.contains(name) || here[name] != value)) a.kept_settings.insert(name);
    if (auto d = settings->find("defaults"); d != settings->end()) {
      // Works on a copy: the password has its own way through a.passwords and must not be read as
      // a connection parameter.
      Json form = *d;
      if (form.is_object()) form.erase("password");
      auto p = vault::records::ConnectionParams::deserialize(form);
      if (!p) return std::unexpected(VaultError::invalid("defaults"));
      TRY(vault::records::hosts::validate_params(*p, false, RecordId{}));
      source_defaults = std::move(*p);
    }
  }
  std::optional<vault::records::ConnectionParams> local;
  // Set only when the file comes from this same vault. The carry then gets this vault's defaults
  // to work with and no default password; for a file of another vault it gets a null pointer and
  // the file's default password, if there is one.
  if (a.source_vault_id == a.vault_id) local = TRY(vault::doc::read_settings_defaults(vd));
  // Hosts of another vault that relied on its default password take it as their own.
  std::map<RecordId, vault::Value> host_passwords, group_passwords;
  std::optional<vault::Value> default_password;
  for (const auto& p : a.passwords) {
    // The kept text is the JSON string with its quotes and escapes, so it is parsed again to get
    // the value itself.
    auto v = Json::parse(p.json->view());
    using L = vault::params::ParamLayer::Kind;
    if (p.owner.kind == L::host) host_passwords.emplace(p.owner.id, std::move(v));
    else if (p.owner.kind == L::group) group_passwords.emplace(p.owner.id, std::move(v));
    else default_password = std::move(v);
  }
  // Holds pointers to the lists and maps above, not copies. The carry therefore has to run before
  // the groups are moved into the analysis.
  vault::import::CarryInput carry{&groups, &source_defaults, local ? &*local : nullptr, &group_passwords,
                                  !local && default_password ? &*default_password : nullptr};
  a.source_defaults_apply = TRY(vault::import::carry_defaults_into_hosts(hosts, carry, host_passwords));
  keyed::carry_passwords(host_passwords, a);
  for (auto* m : {&host_passwords, &group_passwords})
    for (auto& [id, v] : *m) keyed::wipe(v);
  if (default_password) keyed::wipe(*default_password);

  for (auto& g : groups) {
    // A deleted record is only listed by name; it is neither compared nor offered.
    if (vault::doc::is_tombstoned(vd, g.id.to_string())) {
      a.deleted.emplace_back(g.id, g.name);
      continue;
    }
    auto stored = TRY(vault::doc::get<Group>(vd, g.id));
    a.groups.push_back({std::move(g), std::move(stored)});
  }
  // Tags are filtered before the planning call, which takes the list as a whole; groups and hosts
  // are filtered one by one in their own loops.
  std::erase_if(tags, [&](const Tag& t) {
    const bool gone = vault::doc::is_tombstoned(vd, t.id.to_string());
    if (gone) a.deleted.emplace_back(t.id, t.name);
    return gone;
  });
  // The plan keeps rows per tag, the analysis keeps them in one flat list. apply puts them back
  // under their tags by record id.
  auto planned = TRY(vault::import::import_tags(vd, tags));
  for (auto& t : planned) {
    for (auto& c : t.rows)
      if (!timestamp(c.path)) a.tag_changes.push_back(std::move(c));
    a.tags.push_back({std::move(t.incoming), std::move(t.stored)});
  }
  for (auto& h : hosts) {
    if (vault::doc::is_tombstoned(vd, h.id.to_string())) {
      a.deleted.emplace_back(h.id, h.name);
      continue;
    }
    auto stored = TRY(vault::doc::get<Host>(vd, h.id));
    a.hosts.push_back({std::move(h), std::move(stored)});
  }
  // A route that leads nowhere is left out before anything refers to hosts.
  TRY(leave_out_dangling_routes(vd, a));
  TRY(keyed::place_passwords(vd, a));
  // Snippets, tunnels and server keys through their own readers, element by
  // element, moved out of the file's tree rather than copied: the snippets'
  // bodies make up most of a large file.
  auto take = [&](const std::string& key) -> VaultResult<std::vector<Json>> {
    std::vector<Json> out;
    auto it = root.find(key);
    // As with records_of, a missing key is an empty list and another type is an error.
    if (it == root.end()) return out;
    if (!it->is_array()) return std::unexpected(VaultError::invalid(key));
    out.reserve(it->size());
    for (auto& e : *it) out.push_back(std::move(e));
    // Drops the moved-from elements, so taking the same key twice gives an empty list the second
    // time.
    it->clear();
    return out;
  };
  auto snippet_elements = TRY(take("snippets"));
  std::size_t snippets_skipped = 0;
  // Has to run before the elements are moved into import_snippets. It counts elements, not entries
  // of the omission list: with three ids listed and two of them in the file, left_out says two.
  for (const auto& e : snippet_elements)
    if (auto id = keyed::id_in(e, "id"); id && snippets_left_out.contains(*id)) ++snippets_skipped;
  if (snippets_skipped) a.left_out.emplace_back("snippets", snippets_skipped);
  auto snippets = TRY(vault::import::import_snippets(vd, std::move(snippet_elements), false, snippets_left_out));
  for (auto& [id, entry] : snippets.snippets)
    a.snippets.push_back({std::move(entry.first), entry.second, false});
  // A new host's start-up snippet that this import holds back (the vault has
  // another snippet of that id) becomes a choice; one that is neither in the
  // file nor here is dropped rather than name nothing.
  for (auto& e : a.hosts) {
    // A reference into the record, so the assignment at the end of the loop changes the host that
    // will be stored.
    auto& start = e.record.params.startup_snippet_id;
    if (e.existing || start.state != vault::records::StartupSnippet::State::snippet) continue;
    const auto in_file = std::find_if(a.snippets.begin(), a.snippets.end(),
                                      [&](const auto& sn) { return sn.snippet.id == start.id; });
    using State = vault::import::SnippetImportState;
    // Only a snippet in state changed is held back; in any other state the host can go on naming
    // it.
    if (in_file != a.snippets.end() && in_file->state != State::changed) continue;
    const bool here = TRY(vault::doc::get<vault::records::Snippet>(vd, start.id)).has_value();
    // Not in the file but in the vault: the host may name the vault's own snippet.
    if (in_file == a.snippets.end() && here) continue;
    // Two cases get this far. A snippet held back while another of its id is here gets a row,
    // which apply can put back on the new host if accepted; one found nowhere gets none. The row
    // needs start.id, so it is added before the reset.
    if (in_file != a.snippets.end() && here) vault::import::add_startup_snippet_row(a.host_changes, e.record.id, start.id);
    start = vault::records::StartupSnippet::inherit();
  }
  vault::import::TunnelChoices tunnel_choices;
  tunnel_choices.tunnels_left_out = std::move(tunnels_left_out);
  // Only hosts that got past the deletion and route steps are in the list by now, so this must
  // stay behind both.
  for (const auto& e : a.hosts) tunnel_choices.hosts_known.insert(e.record.id);
  // The list holds deleted groups and tags as well as hosts, and all their ids go into the set.
  for (const auto& [id, name] : a.deleted) tunnel_choices.hosts_left_out.insert(id);
  // A kept entry is a host this vault already has, so its tunnels still have their host. Only new
  // hosts dropped for their route count as left out.
  for (const auto& r : a.routes_skipped)
    if (!r.group && !r.kept) tunnel_choices.hosts_left_out.insert(r.id);
  a.tunnels = TRY(vault::import::import_tunnels(vd, TRY(take("tunnels")), tunnel_choices));
  // A tunnel that took a change here carries the time of that write: no choice.
  std::erase_if(a.tunnels.changes, [](const FieldChange& c) { return timestamp(c.path); });
  // Copied, because the next statement moves the set into the reader.
  a.incomplete_known_hosts = known_hosts_left_out;
  a.known_hosts =
      TRY(vault::known_hosts::import_known_host_elements(vd, TRY(take("known_hosts")), std::move(known_hosts_left_out)));
  std::erase_if(a.known_hosts.changes, [](const FieldChange& c) { return timestamp(c.path); });
  for (const auto& [r, stored] : a.known_hosts.pairs) a.fingerprints.emplace(r.id, vault::known_hosts::fingerprint(r));
  // emplace keeps the entry that is already there should an id turn up in both lists.
  for (const auto& r : a.known_hosts.kept_revocations) a.fingerprints.emplace(r.id, vault::known_hosts::fingerprint(r));
  TRY(keyed::analyse_keys(s, root, facts, a));
  // Key lists name the ids the keys take here, and only keys still here,
  // before they are compared.
  keyed::follow_moved_keys(vd, a);
  // Compared only now that routes and key lists have their final form; rows made earlier could
  // offer values that have changed since.
  for (const auto& e : a.groups)
    if (e.existing) TRY(differences(e.record.id, e.existing->to_value(), e.record.to_value(), a.group_changes));
  for (const auto& e : a.hosts)
    if (e.existing) TRY(differences(e.record.id, e.existing->to_value(), e.record.to_value(), a.host_changes));
  TRY(keyed::note_key_hosts(a, key_hosts));
  return a;
}

// Goes through stale checks, old destinations, writes, then checks on the result. Records are
// written before those that refer to them where possible, tunnels last. Nothing here undoes a
// write: after an error in the middle, the surrounding commit must drop the changed document.
VaultResult<std::size_t> apply(vault::doc::VaultDoc& vd, const Analysis& c, const keyed::Sealed& sealed, std::int64_t now,
                               const RecordId& device) {
  for (const auto& e : c.groups) TRY(unchanged(vd, e));
  for (const auto& [r, seen] : c.known_hosts.pairs)
    if (TRY(vault::doc::get<vault::records::KnownRecord>(vd, r.id)) != seen)
      return std::unexpected(VaultError::of(K::import_preview_stale));
  for (const auto& e : c.hosts) TRY(unchanged(vd, e));
  // Tags are checked by their own write below.

  // Before anything is written: the destination of every host the change can
  // move (its own fields, or a group of its chain).
  Recorded recorded;
  // Not to be confused with the seen of the loops over pairs, which is the stored record as the
  // analysis saw it.
  std::set<RecordId> seen;
  const auto replaced = keyed::replaced_owners(c);
  for (const auto& ch : c.host_changes)
    if (ch.accepted) TRY(record_destination(vd, ch.record_id, seen, replaced, recorded));
  // A group can have several accepted rows, but its hosts need to be looked up only once: with
  // name and two parameters accepted, affected_hosts runs for the first row alone. The accepted
  // test comes first, so a declined row does not use up the group's turn.
  std::set<RecordId> groups_changed;
  for (const auto& ch : c.group_changes)
    if (ch.accepted && groups_changed.insert(ch.record_id).second)
      for (const auto& affected : TRY(vault::commits::groups::affected_hosts(vd, ch.record_id)))
        TRY(record_destination(vd, affected.host_id, seen, replaced, recorded));

  // Keys bound to a device or an authenticator first: nothing they hold
  // refers to other records.
  std::size_t written = TRY(keyed::apply_device_keys(vd, c, now));
  // Server keys: a new one is marked as imported, by this device.
  for (const auto& [r, seen] : c.known_hosts.pairs) {
    // Stays empty when there is nothing to write for this record.
    std::optional<vault::records::KnownRecord> k;
    if (!seen) {
      k = r;
      k->source = "imported";
      k->added_by = device;
      k->created_at = now;
    } else {
      // Changes are of the portable form (the key as Base64 text).
      Json form = vault::known_hosts::known_host_form(*seen);
      bool any = false;
      for (const auto& ch : c.known_hosts.changes)
        if (ch.accepted && ch.record_id == r.id) TRY(vault::doc::apply_change(ch, form)), any = true;
      // The form is read back only if a row was applied, since only then can it differ from the
      // stored record.
      if (any) {
        k = vault::known_hosts::read_known_host(form);
        if (!k) return std::unexpected(VaultError::invalid("known_hosts"));
      }
    }
    // A record already here without an accepted row is not written, so it keeps its updated_at and
    // is not counted.
    if (!k) continue;
    k->updated_at = now;
    // Checked after all rows are in, because rows accepted one by one can add up to a record that
    // neither side had.
    TRY(vault::known_hosts::validate_record(*k));
    TRY(vault::doc::put(vd, k->id, *k));
    ++written;
  }
  for (const auto& e : c.groups) {
    std::optional<Group> g;
    if (!e.existing) g = e.record;
    else g = TRY(changed(*e.existing, c.group_changes, "groups"));
    // When changed gives no value, the group keeps its time stamp and stays out of the count.
    if (!g) continue;
    g->updated_at = now;
    TRY(vault::commits::groups::put_checked(vd, *g));
    ++written;
  }
  for (const auto& e : c.snippets) {
    using State = vault::import::SnippetImportState;
    if (e.state == State::added) {
      // Its id must still be free.
      if (TRY(vault::doc::get<vault::records::Snippet>(vd, e.snippet.id)))
        return std::unexpected(VaultError::of(K::import_preview_stale));
      // The analysis is const and stays as the user confirmed it, so time stamps and new ids are
      // set on a copy.
      auto sn = e.snippet;
      sn.updated_at = now;
      TRY(vault::doc::put(vd, sn.id, sn));
      ++written;
    } else if (e.copy && e.state == State::changed) {
      // The fresh id leaves the vault's own snippet untouched. A changed snippet without the copy
      // flag falls through both branches and is not written.
      auto sn = e.snippet;
      sn.id = RecordId::make();
      sn.created_at = sn.updated_at = now;
      TRY(vault::doc::put(vd, sn.id, sn));
      ++written;
    }
  }
  // Rebuilds the plan with the rows of each tag whether accepted or not, less the time stamps
  // dropped in the analysis. The accepted rows go to apply_import in a list of their own.
  std::vector<vault::import::TagPlanEntry> tags;
  for (const auto& e : c.tags) {
    vault::import::TagPlanEntry t{e.record, e.existing, {}};
    for (const auto& ch : c.tag_changes)
      if (ch.record_id == e.record.id) t.rows.push_back(ch);
    tags.push_back(std::move(t));
  }
  std::vector<FieldChange> tag_rows;
  for (const auto& ch : c.tag_changes)
    if (ch.accepted) tag_rows.push_back(ch);
  written += TRY(vault::import::tags::apply_import(vd, tags, tag_rows, now));
  // Collected for the jump host check at the end, which can only run when the whole import is in
  // place.
  std::vector<RecordId> hosts_written;
  for (const auto& e : c.hosts) {
    std::optional<Host> h;
    // A new host takes the choices offered for it too (a start-up snippet).
    if (!e.existing) h = TRY(changed(e.record, c.host_changes, "hosts")).value_or(e.record);
    else h = TRY(changed(*e.existing, c.host_changes, "hosts"));
    // Only a host that is already here can come out empty; a new one falls back on the file's
    // record.
    if (!h) continue;
    // The file's hosts were checked during the analysis, but accepting some rows and not others
    // can give a mixture that was not.
    TRY(vault::records::hosts::validate_host(*h));
    h->updated_at = now;
    TRY(vault::doc::put(vd, h->id, *h));
    hosts_written.push_back(h->id);
    ++written;
  }

  // Runs after groups and hosts are written, as either can move a destination. For a host that
  // inherits its group's password and has a new address accepted, before holds the old address and
  // the new parameters give the other one, so destination_changed can refuse the commit.
  for (const auto& [id, before] : recorded) {
    auto h = TRY(vault::doc::get<Host>(vd, id));
    // Each recorded host was found before the writes and none of them deletes a host, so a missing
    // one is an error and not a case to skip.
    if (!h) return std::unexpected(VaultError::invalid("id"));
    auto e = TRY(vault::params::hosts::effective_params(vd, *h, true));
    TRY(vault::params::hosts::destination_changed(before, vault::params::hosts::destination_of(h->address, e)));
  }
  // Saved passwords once the destinations are checked; keys, their
  // certificates and what was recorded of them on hosts after the hosts.
  written += TRY(keyed::apply_passwords(vd, c, sealed));
  written += TRY(keyed::apply_keys(vd, c, sealed, now));
  // Tunnels last: their hosts are in place now.
  std::set<RecordId> tunnels_changed;
  for (const auto& ch : c.tunnels.changes)
    if (ch.accepted) tunnels_changed.insert(ch.record_id);
  // The comparison adds 0 or 1 per tunnel, however many rows it has: one new tunnel, one with two
  // accepted rows and one untouched add 2.
  for (const auto& [t, seen] : c.tunnels.pairs) written += !seen || tunnels_changed.contains(t.id);
  TRY(vault::import::apply_tunnels(c.tunnels, vd, now));
  // Every host written must still reach its jump hosts: one the preview
  // counted on that is gone by now makes it stale.
  auto reached = vault::params::hosts::check_resolvable(vd, hosts_written);
  // Only the error for an id that leads nowhere is read as a stale preview; any other one is
  // passed on as it is by the next step.
  if (!reached && reached.error() == VaultError::invalid("id"))
    return std::unexpected(VaultError::of(K::import_preview_stale));
  TRY(std::move(reached));
  return written;
}

}  // namespace

VaultResult<Analysis> analyse(const vault::storage::Storage& s, std::string_view text, const KeyTargets& targets,
                              const KeyHosts& key_hosts) {
  if (s.closed()) return refuse<Analysis>(K::storage_failed);
  // The limit is 64u << 20 bytes, which is 64 MiB; a text of exactly that size still passes.
  if (text.size() > kMaxFileBytes) return refuse<Analysis>(K::input_too_large);
  try {
    return analyse_text(s, text, targets, key_hosts);
  } catch (const std::exception&) {
    // A value of an unexpected type deep in the file.
    return std::unexpected(VaultError::invalid("format"));
  }
}

VaultResult<std::size_t> commit_import_changes(vault::storage::Storage& s, const Analysis& chosen, std::int64_t now_ms) {
  if (s.closed()) return refuse<std::size_t>(K::storage_failed);
  // Ids, stored records and sealed values in the analysis mean something only in the vault it was
  // made against.
  if (chosen.vault_id != s.keys().vault_id) return refuse<std::size_t>(K::import_preview_stale);
  // Sealed for this vault before the change step, which sees only the document.
  const auto sealed = TRY(keyed::seal_taken(s, chosen));
  // Set from inside the commit step. If the commit fails, TRY returns first and the number is
  // never reported.
  std::size_t written = 0;
  TRY(vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    written = TRY(apply(vd, chosen, sealed, now_ms, s.header().device_id));
    return {};
  }));
  return written;
}

// New records count without any choice, while rows on records already here count only once
// accepted. It stops at the first hit.
bool has_changes(const Analysis& a) {
  for (const auto& e : a.hosts)
    if (!e.existing) return true;
  for (const auto& e : a.groups)
    if (!e.existing) return true;
  for (const auto& e : a.tags)
    if (!e.existing) return true;
  // Snippets carry no stored counterpart, so their state tells a new one from the others.
  for (const auto& e : a.snippets)
    if (e.state == vault::import::SnippetImportState::added || e.copy) return true;
  for (const auto& [t, seen] : a.tunnels.pairs)
    if (!seen) return true;
  for (const auto& [r, seen] : a.known_hosts.pairs)
    if (!seen) return true;
  for (const auto* list : {&a.host_changes, &a.group_changes, &a.tag_changes, &a.tunnels.changes, &a.known_hosts.changes})
    for (const auto& c : *list)
      if (c.accepted) return true;
  return keyed::has_key_changes(a);
}

bool looks_like_json(std::string_view text) {
  // Text that is empty or all white space gives npos, which is tested before the index is used. A
  // byte order mark is not skipped, so a text that starts with one is not taken for JSON.
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

bool export_file_name(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // The last dot decides: "a.json.bak" has the ending "bak" and fails, while a file called just
  // ".json" passes.
  if (name == ".." || dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 4) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'J' is 0x4A and becomes 0x6A,
  // 'j'. The length was checked above, so the index stays inside both strings.
  for (std::size_t i = 0; i < 4; ++i)
    if ((ext[i] | 0x20) != "json"[i]) return false;
  return true;
}

std::size_t chosen_file_limit(const std::filesystem::path& file) {
  // Decided by the name alone, before a byte is read: 64 MiB for an export, 1 MiB for anything
  // else.
  return export_file_name(file) ? kMaxFileBytes : kMaxOtherFileBytes;
}

asio::awaitable<Result<std::shared_ptr<const SecretString>>> read_chosen_text(std::filesystem::path file,
                                                                                std::size_t max_bytes) {
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  // The closure owns the path, as it runs on the pool and must not depend on this coroutine's
  // parameters.
  auto read = [file = std::move(file), max_bytes]() { return read_chosen_file(file, max_bytes); };
  // Declared outside the try so that only the hop to the pool is guarded and the outcome can be
  // used after it.
  std::optional<Result<std::string>> text;
  try {
    text.emplace(co_await async::run_blocking(**rt, std::move(read)));
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  CO_CHECK(*text);
  // Makes a copy, so the buffer may be wiped only after this line.
  auto held = std::make_shared<const SecretString>(**text);
  secure_zero((*text)->data(), (*text)->size());
  co_return held;
}

asio::awaitable<Result<std::optional<Analysis>>> analyse_file(HostBook& book, std::filesystem::path file) {
  // This and the limit are worked out before the path is moved into the read.
  const bool by_name = export_file_name(file);
  const auto limit = chosen_file_limit(file);
  auto read = co_await read_chosen_text(std::move(file), limit);
  auto held = CO_VALUE(read);
  // Only a file without the export name can end here quietly. One named "*.json" goes on whatever
  // it holds, so that the user gets an error rather than no answer.
  if (!by_name && !looks_like_json(held->view())) co_return std::optional<Analysis>{};
  // Named first: a temporary of a co_await operand goes too early (GCC 12).
  KeyTargets none;
  auto analysing = reanalyse(book, held, std::move(none));
  auto again = co_await std::move(analysing);
  co_return std::optional<Analysis>(CO_VALUE(again));
}

asio::awaitable<Result<Analysis>> reanalyse(HostBook& book, std::shared_ptr<const SecretString> text, KeyTargets targets,
                                            KeyHosts key_hosts) {
  if (!text) co_return fail_core(ErrorCode::invalid_input);
  // Captures copies: the shared pointer keeps the text alive for as long as the analysis looks at
  // it through a view.
  auto op = [text, targets, key_hosts](vault::storage::Storage& s) -> vault::VaultResult<Analysis> {
    auto a = TRY(analyse(s, text->view(), targets, key_hosts));
    // The result carries its own input, so a further round with other choices can start from it
    // without reading the file again.
    a.text = text;
    a.targets = targets;
    a.key_hosts = key_hosts;
    return a;
  };
  co_return co_await book.with_vault(std::move(op));
}

bool targets_chosen(const Analysis& a) {
  // A key without matches needs no target. With no keys and no policies the answer is true.
  for (const auto& k : a.keys)
    if (!k.matches.empty() && !k.target) return false;
  for (const auto& p : a.key_policies)
    if (!p.chosen_host) return false;
  return true;
}

asio::awaitable<Result<std::size_t>> commit(HostBook& book, Analysis chosen, std::int64_t now_ms) {
  // Takes the analysis over, so the operation does not depend on this coroutine's parameter.
  auto op = [chosen = std::move(chosen), now_ms](vault::storage::Storage& s) {
    return commit_import_changes(s, chosen, now_ms);
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<Analysis::Key>> unlock_key(Analysis::Key key, std::shared_ptr<const SecretString> passphrase) {
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  // Mutable because the unlocking changes the captured key, which is then moved out; the job can
  // therefore run only once.
  auto job = [key = std::move(key), passphrase = std::move(passphrase)]() mutable -> vault::VaultResult<Analysis::Key> {
    // A null passphrase is tried as an empty one.
    TRY(unlock_private_key(key, passphrase ? passphrase->view() : std::string_view{}));
    return std::move(key);
  };
  std::optional<vault::VaultResult<Analysis::Key>> out;
  try {
    out.emplace(co_await async::run_blocking(**rt, std::move(job)));
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  // Two kinds of failure are kept apart: an exception on the way through the pool became an
  // internal error above, while a refusal by the vault code, such as a wrong passphrase, keeps its
  // own error here.
  if (!*out) co_return fail(CodedError::from_vault(out->error()));
  co_return std::move(**out);
}

}  // namespace korvane::core::hostbook::json_import
