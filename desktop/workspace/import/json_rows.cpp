/*
 * Turns the analysis of a JSON export into the lines of the review page, and leads the user's
 * choices on those lines back into the analysis. A line with a choice holds no state of its own,
 * only a kind and an index into one container of the analysis. json_rows writes that pair,
 * choice_taken and toggle_choice follow it to a flag in the analysis, and kept_rows turns the
 * lines whose flag is set into the selections for the commit. Lines therefore belong to the
 * analysis they were made from: if its containers are reordered or replaced, the lines have to be
 * made again before they are used. Record names pass through display_safe on their way into a
 * line.
 */
#include "desktop/workspace/import/json_rows.h"

#include "desktop/workspace/import/field_labels.h"
#include "desktop/workspace/import/key_rows.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "common/display_safe.h"

namespace korvane::desktop::workspace::imports {
namespace {

namespace ji = core::hostbook::json_import;
namespace records = vault::records;
using Choice = ImportLine::Choice;

constexpr std::string_view kDot = " · ";
constexpr std::string_view kArrow = " → ";

// The separator is added only once the result holds something, so empty parts at the front vanish,
// while a later empty part still gets one: "", "a" gives "a", but "a", "", "b" gives "a ·  · b".
// The views may point at temporaries built in the call, because those live until the full
// expression ends and the result is a string of its own.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += kDot;
    out += p;
  }
  return out;
}

// Brackets appear only when a port follows and the address itself has a colon, where the port
// could not be told apart otherwise. Address "fe80::1" with user "root" and port 22 gives
// "root@[fe80::1]:22"; without a port it is "root@fe80::1". The user is put in front after the
// brackets, so it stays outside them.
std::string address_text(const records::Host& h) {
  const bool port = h.params.port.has_value();
  std::string a = port && h.address.find(':') != std::string::npos ? "[" + h.address + "]" : h.address;
  if (h.params.user) a = *h.params.user + "@" + a;
  if (port) a += ":" + std::to_string(*h.params.port);
  return a;
}

// The jump hosts by name, as the file or this vault names them.
std::string route_text(const records::Host& h, const ji::Analysis& a) {
  // The result brings its own leading separator and is empty when there is no route, so the caller
  // can append it to the address without a check.
  if (!h.params.jump) return {};
  if (const auto* chain = std::get_if<records::JumpChain>(&*h.params.jump)) {
    if (chain->hosts.empty()) return {};
    std::string names;
    for (const auto& id : chain->hosts) {
      // A jump host that has no name in the analysis is shown by its id, so the chain keeps its
      // full length and order on the page.
      auto it = a.jump_names.find(id);
      names += (names.empty() ? "" : ", ") + (it == a.jump_names.end() ? id.to_string() : it->second);
    }
    return std::string(kDot) + "ProxyJump " + names;
  }
  if (const auto* cmd = std::get_if<records::ProxyCommand>(&*h.params.jump))
    return std::string(kDot) + "ProxyCommand " + cmd->command;
  return {};
}

// "Changed: a, b" of the fields the file changes on the record here; empty when none.
std::string changed_text(i18n::Language lang, const RecordId& id,
                         std::initializer_list<const std::vector<vault::doc::FieldChange>*> lists) {
  // The lists hold the changes of many records, so each entry is matched by record id before its
  // label is added. Callers take an empty result to mean that the file changes nothing on this
  // record.
  std::string fields;
  for (const auto* list : lists)
    for (const auto& c : *list)
      if (const auto label = field_label(lang, c.path); c.record_id == id && fields.find(label) == std::string::npos)
        fields += (fields.empty() ? "" : ", ") + label;
  return fields.empty() ? std::string() : i18n::tr_filled(lang, "import.changed", "{fields}", fields);
}

// An absent value means the field is not set on that side and reads as the default. Anything else
// is shown as compact JSON on one line, so strings keep their quotes. The replace handler matters
// for text from a file: with the strict one, dump throws on invalid UTF-8 instead of putting a
// replacement character there.
std::string value_text(i18n::Language lang, const std::optional<vault::doc::Json>& v) {
  if (!v) return i18n::tr(lang, "import.default");
  return v->dump(-1, ' ', false, vault::doc::Json::error_handler_t::replace);
}

// Maps a field choice to the list its index counts in. The pairs have to match the ones json_rows
// uses when it writes the lines; otherwise a toggle would flip a change of another record. Kinds
// that are not field changes give null, and flag_of covers those that are a plain flag.
const std::vector<vault::doc::FieldChange>* list_of(const ji::Analysis& a, Choice c) {
  switch (c) {
    case Choice::host_field: return &a.host_changes;
    case Choice::group_field: return &a.group_changes;
    case Choice::tag_field: return &a.tag_changes;
    case Choice::tunnel_field: return &a.tunnels.changes;
    case Choice::known_host_field: return &a.known_hosts.changes;
    case Choice::key_field: return &a.key_changes;
    case Choice::hardware_field: return &a.hardware_changes;
    case Choice::security_field: return &a.security_changes;
    default: break;
  }
  return nullptr;
}

}  // namespace

// Null when the line is no field change or its index is past the end of the list. The pointer goes
// into the analysis and holds only as long as that list is not resized or replaced.
const vault::doc::FieldChange* change_of(const ji::Analysis& a, const ImportLine& line) {
  const auto* list = list_of(a, line.choice);
  return list && line.change < list->size() ? &(*list)[line.change] : nullptr;
}

// Shares the lookup of the const overload. Casting const away is allowed here because the analysis
// came in as non-const.
vault::doc::FieldChange* change_of(ji::Analysis& a, const ImportLine& line) {
  return const_cast<vault::doc::FieldChange*>(change_of(static_cast<const ji::Analysis&>(a), line));
}

namespace {
// The flag a choice line of a record (not a field) stands for.
bool* flag_of(ji::Analysis& a, const ImportLine& line) {
  // The index is checked against the container of its kind before use, so a line that points past
  // the end gives null, the same as a line with no flag.
  const auto i = line.change;
  switch (line.choice) {
    case Choice::snippet_copy: return i < a.snippets.size() ? &a.snippets[i].copy : nullptr;
    case Choice::private_key: return i < a.keys.size() ? &a.keys[i].take_private : nullptr;
    case Choice::certificate: return i < a.certificates.size() ? &a.certificates[i].take : nullptr;
    case Choice::password: return i < a.passwords.size() ? &a.passwords[i].take : nullptr;
    case Choice::security_handle: return i < a.security_keys.size() ? &a.security_keys[i].take_handle : nullptr;
    // The planned checks are reached by walking, not by subscript: the index is the position in
    // iteration order, as json_rows counted it. Adding or removing an entry in between would shift
    // the lines after it.
    case Choice::key_check: {
      auto& planned = a.key_checks.planned;
      if (i >= planned.size()) return nullptr;
      return &std::next(planned.begin(), static_cast<std::ptrdiff_t>(i))->second.accepted;
    }
    default: return nullptr;
  }
}
}  // namespace

// Three answers: true or false for a line that can be switched, none for a line that cannot, such
// as a key target or a locked key. The const_cast only lets flag_of serve both callers; nothing is
// written through the pointer here.
std::optional<bool> choice_taken(const ji::Analysis& a, const ImportLine& line) {
  if (const bool* f = flag_of(const_cast<ji::Analysis&>(a), line)) return *f;
  const auto* c = change_of(a, line);
  return c ? std::optional(c->accepted) : std::nullopt;
}

// Flips the flag in the analysis itself, so the line needs no update and the next choice_taken
// sees the new value. False means that the line has nothing to switch and the analysis is
// unchanged.
bool toggle_choice(ji::Analysis& a, const ImportLine& line) {
  if (bool* f = flag_of(a, line)) {
    *f = !*f;
    return true;
  }
  auto* c = change_of(a, line);
  if (!c) return false;
  c->accepted = !c->accepted;
  return true;
}

namespace {
// The selection kind of a choice, as the host book's import reads it.
std::optional<std::uint8_t> selection_kind(Choice c) {
  // These numbers are what the commit receives as the kind of a selection, so they must stay in
  // step with its reader: a new choice needs a number of its own, and an existing one cannot be
  // renumbered on this side alone.
  switch (c) {
    case Choice::host_field: return 0;
    case Choice::group_field: return 1;
    case Choice::tag_field: return 2;
    case Choice::key_field: return 3;
    case Choice::known_host_field: return 4;
    case Choice::hardware_field: return 5;
    case Choice::password: return 6;
    case Choice::security_field: return 7;
    case Choice::private_key: return 8;
    case Choice::snippet_copy: return 9;
    case Choice::certificate: return 10;
    case Choice::key_check: return 11;
    case Choice::tunnel_field: return 12;
    case Choice::security_handle: return 13;
    // Informational lines and choices that are not an on/off flag, such as key_target, key_host
    // and locked_key, send no selection.
    default: return std::nullopt;
  }
}
}  // namespace

// Builds the commit's selections in line order. Only what has a line can be selected, so the
// caller has to pass the full list of lines, not just the page on show.
std::vector<core::hostbook::import_request::ImportSelection> kept_rows(const ji::Analysis& a,
                                                                       const std::vector<ImportLine>& lines) {
  std::vector<core::hostbook::import_request::ImportSelection> out;
  for (const auto& line : lines) {
    const auto kind = selection_kind(line.choice);
    // Comparing the optional with true skips both a refused choice and a line without one. Passing
    // this test also proves that the index is in range, since choice_taken found the flag through
    // the same check; the direct subscripts below rely on that.
    if (!kind || choice_taken(a, line) != true) continue;
    // Kind and index are set for each selection; the branches below add the id and name where the
    // kind has them. A password gets neither, so its index alone tells which one is meant.
    core::hostbook::import_request::ImportSelection s{*kind, {}, {}, line.change};
    const auto i = line.change;
    if (const auto* c = change_of(a, line)) {
      s.id = c->record_id;
      s.name = c->path;
    } else if (line.choice == Choice::private_key) {
      s.id = a.keys[i].record.id;
    } else if (line.choice == Choice::snippet_copy) {
      s.id = a.snippets[i].snippet.id;
      s.name = a.snippets[i].snippet.name;
    } else if (line.choice == Choice::certificate) {
      s.id = a.certificates[i].record.id;
    } else if (line.choice == Choice::key_check) {
      // A key check is identified by two records, the key and the host. The key's id goes into the
      // id field and the host's id, as text, into the name field.
      const auto& pair = std::next(a.key_checks.planned.begin(), static_cast<std::ptrdiff_t>(i))->first;
      s.id = pair.first;
      s.name = pair.second.to_string();
    } else if (line.choice == Choice::security_handle) {
      // The id is that of the target, the same one under which json_rows looks up this key's field
      // changes and name.
      s.id = a.security_keys[i].target;
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// A TCP endpoint has a port in each case, so a host with a colon is always bracketed: "::1" and
// 8080 give "[::1]:8080". Whatever is not TCP is read as a Unix socket and shown by its path;
// std::get would throw if the variant held a third kind.
std::string endpoint_text(const records::Endpoint& e) {
  if (const auto* tcp = std::get_if<records::TcpEndpoint>(&e.where)) {
    const bool v6 = tcp->host.find(':') != std::string::npos;
    return (v6 ? "[" + tcp->host + "]" : tcp->host) + ":" + std::to_string(tcp->port);
  }
  return std::get<records::UnixEndpoint>(e.where).path;
}

std::string patterns_text(const records::KnownRecord& r) {
  std::string out;
  for (const auto& p : r.host_patterns) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// "{status} · {marker} {type} {fingerprint}": an empty marker leaves two spaces.
std::string key_text(const std::string& status, const records::KnownRecord& r, const ji::Analysis& a) {
  const char* marker = r.marker == records::KnownHostMarker::cert_authority ? "@cert-authority"
                       : r.marker == records::KnownHostMarker::revoked      ? "@revoked"
                                                                            : "";
  // Fingerprints are looked up by record id. Without one the text simply ends after the key type.
  auto fp = a.fingerprints.find(r.id);
  return status + std::string(kDot) + marker + " " + r.key_type + " " + (fp == a.fingerprints.end() ? "" : fp->second);
}

// The switch has no default label, so a compiler that checks enum switches can report a newly
// added kind. A value outside the enum falls through to the local text.
const char* kind_key(records::TunnelKind k) {
  switch (k) {
    case records::TunnelKind::remote: return "import.tunnel_remote";
    case records::TunnelKind::dynamic: return "import.tunnel_dynamic";
    case records::TunnelKind::local: break;
  }
  return "import.tunnel_local";
}

// Being disabled outranks the start mode: a disabled tunnel set to start with the app reads as
// disabled.
const char* start_key(const records::Tunnel& t) {
  if (!t.enabled) return "import.tunnel_disabled";
  switch (t.autostart) {
    case records::TunnelAutostart::on_host_connect: return "import.tunnel_on_connect";
    case records::TunnelAutostart::on_app_start: return "import.tunnel_on_start";
    case records::TunnelAutostart::manual: break;
  }
  return "import.tunnel_manual";
}

const char* state_key(vault::records::DeploymentState s) {
  switch (s) {
    case vault::records::DeploymentState::deployed: return "import.deployment_deployed";
    case vault::records::DeploymentState::removed: return "import.deployment_removed";
    case vault::records::DeploymentState::unknown: break;
  }
  return "import.deployment_unknown";
}

// "2027-01-02 03:04:05 UTC"; a time outside the calendar as its milliseconds.
std::string utc_text(std::int64_t ms) {
  // The range check comes first, so a negative time does not reach the unsigned cast, where it
  // would turn into a huge one. Milliseconds are cut, not rounded: 1999 is shown as second 1,
  // while -1 is shown as "-1".
  if (ms < 0 || ms / 1000 > 253402300799) return std::to_string(ms);
  return utc_seconds_text(std::uint64_t(ms / 1000));
}

std::string check_text(i18n::Language lang, const vault::records::KeyDeployment& d) {
  return join({i18n::tr(lang, state_key(d.state)), utc_text(d.checked_at), d.by_device.to_string()});
}

// Untranslated names, used as the label of a hardware key when the export has no device name for
// it.
std::string_view hardware_platform(records::HardwareBackend b) {
  switch (b) {
    case records::HardwareBackend::secure_enclave: return "secure_enclave";
    case records::HardwareBackend::android_keystore: return "android_keystore";
    case records::HardwareBackend::android_strong_box: return "android_strong_box";
    case records::HardwareBackend::windows_cng: return "windows_cng";
    case records::HardwareBackend::tpm2: break;
  }
  return "tpm2";
}

// The index must count in the container that flag_of or list_of reads for this kind; nothing here
// checks that the two belong together.
ImportLine choice_line(std::string title, std::string detail, Choice kind, std::size_t index) {
  ImportLine line{std::move(title), std::move(detail)};
  line.choice = kind;
  line.change = index;
  return line;
}

}  // namespace

// Appends the lines section by section, in the order they are shown. Some sections depend on
// earlier ones: the host loop fills host_names for the key checks, tunnels and field changes, and
// the tag loop fills tag_names. Moving a section ahead of the loop that fills its map would make
// it show ids in place of names.
std::vector<ImportLine> json_rows(i18n::Language lang, const ji::Analysis& a) {
  auto safe = [](std::string_view s) { return display_safe(s); };
  auto tr = [lang](const char* key) { return i18n::tr(lang, key); };
  std::vector<ImportLine> out;
  out.push_back({tr("import.source_vault"), a.source_vault_id.to_string()});

  for (const auto& d : a.source_devices)
    out.push_back({join({tr(d.removed ? "import.source_removed" : "import.source_device"), safe(d.name)}),
                   join({safe(d.platform), d.id.to_string()})});

  // Both maps hold the names from the file, also for records that exist here.
  std::map<RecordId, std::string> host_names, tag_names;
  for (const auto& e : a.hosts) {
    host_names.emplace(e.record.id, e.record.name);
    // A host here shows what it keeps unless a change is taken, and which fields the file changes.
    const auto& h = e.existing ? *e.existing : e.record;
    std::string status = tr(e.existing ? "import.existing" : "import.new");
    if (e.existing)
      if (auto changed = changed_text(lang, h.id, {&a.host_changes}); !changed.empty())
        status = join({status, safe(changed)});
    // The title is the file's name for the host, but address and route come from h, so for a host
    // that exists here they show the values it has now. The route is added outside join because it
    // brings its own separator.
    out.push_back({safe(e.record.name), join({status, safe(address_text(h))}) + safe(route_text(h, a))});
  }
  // Records here that the file changes and that have no line of their own:
  // marked near the top, with the fields it changes.
  auto changed_record = [&](const std::string& name, const char* kind, const RecordId& id,
                            std::initializer_list<const std::vector<vault::doc::FieldChange>*> lists) {
    // A record that exists here but is not changed by the file gets no line at all. New records
    // are skipped by the loops below, since they have lines of their own further down.
    if (auto changed = changed_text(lang, id, lists); !changed.empty())
      out.push_back({safe(name), join({tr(kind), safe(changed)})});
  };
  for (const auto& e : a.groups)
    if (e.existing) changed_record(e.record.name, "import.saved_group", e.record.id, {&a.group_changes});
  for (const auto& e : a.tags)
    if (e.existing) changed_record(e.record.name, "import.saved_tag", e.record.id, {&a.tag_changes});
  for (const auto& [r, seen] : a.known_hosts.pairs)
    if (seen) changed_record(patterns_text(r), "import.saved_server_key", r.id, {&a.known_hosts.changes});
  for (const auto& k : a.keys)
    if (k.existing) changed_record(k.record.name, "import.saved_key", k.record.id, {&a.key_changes});
  for (const auto& k : a.hardware_keys)
    if (!k.entry.is_new) changed_record(k.entry.record.name, "import.saved_key", k.entry.record.id, {&a.hardware_changes});
  // Security keys are matched by target and shown under the name they have here, not the one in
  // the file.
  for (const auto& k : a.security_keys)
    if (k.existing) changed_record(k.existing->name, "import.saved_key", k.target, {&a.security_changes});
  // Hosts and groups a field the export left out can touch: they may not
  // come out as they were in the source.
  for (const auto& e : a.groups)
    if (a.omitted_affects.groups.contains(e.record.id))
      out.push_back({safe(e.record.name), join({tr("import.omitted_affects"), e.record.id.to_string()})});
  for (const auto& e : a.hosts)
    if (a.omitted_affects.hosts.contains(e.record.id))
      out.push_back({safe(e.record.name), join({tr("import.omitted_affects"), e.record.id.to_string()})});
  // Routes that lead nowhere: the record and the jump host it misses.
  for (const auto& r : a.routes_skipped) {
    const auto missing = i18n::tr_filled(lang, "import.jump_missing", "{host}", r.missing.to_string());
    out.push_back({safe(r.name), join({tr(r.kept ? "import.route_kept" : "import.route_skipped"), missing})});
  }
  // Tunnels left out: their host is deleted here.
  for (const auto& [id, name] : a.tunnels.skipped)
    out.push_back({safe(name), join({tr("import.tunnel_skipped"), id.to_string()})});
  for (const auto& [key, host] : a.key_checks.skipped)
    out.push_back({tr("import.deployment_skipped"), join({key.to_string(), host.to_string()})});
  {
    // Counts the entries in iteration order, the same order in which flag_of and kept_rows walk to
    // them. Each entry must advance it by one, so a future early exit from this loop body must
    // still count.
    std::size_t i = 0;
    for (const auto& [pair, d] : a.key_checks.planned) {
      // A host that the file does not contain has no name in the map and is shown by its id.
      auto host = host_names.find(pair.second);
      std::string state = check_text(lang, d.imported);
      // With a check already held here, the line reads from the current one to the imported one;
      // without it, only the imported one is shown.
      if (d.current) state = check_text(lang, *d.current) + std::string(kArrow) + state;
      out.push_back(choice_line(
          join({tr("import.deployment_record"),
                safe(host != host_names.end() ? host->second : pair.second.to_string()), pair.first.to_string()}),
          std::move(state), Choice::key_check, i++));
    }
  }
  for (const auto& [id, name] : a.skipped_certificates)
    out.push_back({safe(name), join({tr("import.certificate_skipped"), id.to_string()})});
  for (std::size_t i = 0; i < a.certificates.size(); ++i) {
    const auto& c = a.certificates[i];
    out.push_back(choice_line(join({safe(c.record.name), tr(c.as_copy ? "import.certificate_copy" : "import.certificate_add")}),
                              safe(c.summary), Choice::certificate, i));
  }
  using State = vault::import::SnippetImportState;
  // A snippet changed by the file is offered as a copy the user can take, and an added one is only
  // announced. Other states give no line. The index is the position among all snippets, including
  // those without a line, because flag_of reads it from the full list.
  for (std::size_t i = 0; i < a.snippets.size(); ++i) {
    const auto& e = a.snippets[i];
    if (e.state == State::changed) {
      ImportLine line{join({safe(e.snippet.name), tr("import.snippet_copy")}),
                      join({tr("import.snippet_copy_detail"), e.snippet.id.to_string()})};
      line.choice = Choice::snippet_copy;
      line.change = i;
      out.push_back(std::move(line));
    } else if (e.state == State::added) {
      out.push_back({safe(e.snippet.name), tr("import.new_snippet")});
    }
  }
  for (const auto& e : a.tags) {
    // Has to come before the skip below: tags that exist here get no line in this loop, but their
    // field changes further down still need the name.
    tag_names.emplace(e.record.id, e.record.name);
    if (e.existing) continue;
    std::string detail = tr("import.new_tag");
    if (e.record.color) detail += std::string(kDot) + safe(*e.record.color);
    out.push_back({safe(e.record.name), std::move(detail)});
  }
  for (const auto& [t, seen] : a.tunnels.pairs) {
    auto host = host_names.find(t.host_id);
    std::string endpoints = endpoint_text(t.listen);
    if (t.target) endpoints += std::string(kArrow) + endpoint_text(*t.target);
    std::string devices;
    // An absent list and an empty one mean opposite things: absent is all devices, empty is none.
    // Otherwise the ids in the list are shown.
    if (!t.autostart_device_ids) devices = tr("import.tunnel_all_devices");
    else if (t.autostart_device_ids->empty()) devices = tr("import.tunnel_no_devices");
    else
      for (const auto& [id, on] : *t.autostart_device_ids) devices += (devices.empty() ? "" : ", ") + id.to_string();
    out.push_back({safe(t.name), join({tr(kind_key(t.kind)),
                                       safe(host != host_names.end() ? host->second : t.host_id.to_string()),
                                       safe(endpoints), tr(start_key(t)), devices})});
    const auto& changes = a.tunnels.changes;
    // Goes through the changes of all tunnels and picks out those of this one, so that they stand
    // right under its line. The index kept is the position in the whole list, not among this
    // tunnel's changes, since change_of looks there.
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const auto& c = changes[i];
      if (c.record_id != t.id) continue;
      // On a tunnel that is new here there is no earlier start mode to compare with, so its
      // autostart change is worded as a choice to start it. The other changes are shown as the
      // value here and the value in the file.
      ImportLine line{safe(t.name), !seen && c.path == "autostart"
                                        ? tr("import.tunnel_start_choice")
                                        : join({safe(field_label(lang, c.path)), safe(value_text(lang, c.current))}) + std::string(kArrow) +
                                              safe(value_text(lang, c.incoming))};
      line.choice = Choice::tunnel_field;
      line.change = i;
      out.push_back(std::move(line));
    }
  }
  if (a.source_defaults_apply) out.push_back({tr("import.connection_defaults"), tr("import.host_defaults")});
  for (const auto& name : a.kept_settings) out.push_back({safe(name), tr("import.target_setting_kept")});
  for (const auto& r : a.known_hosts.kept_revocations)
    out.push_back({safe(patterns_text(r)), safe(key_text(tr("import.revocation_kept"), r, a))});
  for (const auto& [r, seen] : a.known_hosts.pairs)
    if (!seen) out.push_back({safe(patterns_text(r)), safe(key_text(tr("import.trust_record"), r, a))});
  for (const auto& id : a.incomplete_known_hosts) out.push_back({tr("import.trust_incomplete"), id.to_string()});
  for (const auto& e : a.groups)
    if (!e.existing) out.push_back({safe(e.record.name), join({tr("import.new_group"), e.record.id.to_string()})});
  // Keys bound to a device: the file brings their public part, never the key itself.
  for (const auto& k : a.hardware_keys) {
    const auto& r = k.entry.record;
    // The record goes by another id here than in the file. That decides the wording before new or
    // existing does, and both ids are then shown with an arrow between them.
    const bool moved = k.source_id != r.id;
    // Starts with the platform and is replaced when the export lists the key's device under a name
    // that is not empty.
    std::string label = safe(std::string(hardware_platform(r.platform)));
    for (const auto& d : a.source_devices)
      if (d.id == r.device_id && !d.name.empty()) label = safe(d.name);
    std::string detail = join({tr(moved             ? "import.hardware_copy"
                                  : k.entry.is_new ? "import.hardware_public"
                                                   : "import.hardware_existing"),
                               r.device_id.to_string(), label});
    if (moved) detail += std::string(kDot) + k.source_id.to_string() + std::string(kArrow) + r.id.to_string();
    if (r.state == records::KeyState::invalidated) detail += std::string(kDot) + tr("import.hardware_invalidated");
    out.push_back({safe(r.name), std::move(detail)});
  }
  // Security keys: the file's hosts that offer each; a handle of the file is
  // a choice; without one the key can only be offered.
  auto key_host = [&](const std::string& key, const std::pair<RecordId, std::string>& host, std::string detail) {
    // The id stands beside the host's name so that two hosts of the same name can be told apart.
    return ImportLine{safe(key) + std::string(kArrow) + join({safe(host.second), host.first.to_string()}),
                      std::move(detail)};
  };
  for (std::size_t i = 0; i < a.security_keys.size(); ++i) {
    const auto& k = a.security_keys[i];
    for (const auto& h : k.hosts) out.push_back(key_host(k.record.name, h, k.fingerprint));
    // The order of these tests decides the line. A handle that differs from the one here is only
    // reported as kept, even if the file has a sealed one to offer. The last case is for a key
    // with no handle here and no hosts; with hosts, the lines above already show it.
    if (k.handle_differs)
      out.push_back({safe(k.record.name), join({k.fingerprint, tr("import.fido_handle_kept")})});
    else if (k.sealed_handle)
      out.push_back(choice_line(safe(k.record.name), join({k.fingerprint, tr("import.fido_handle_add")}),
                                Choice::security_handle, i));
    else if (!k.seen_handle && k.hosts.empty())
      out.push_back({safe(k.record.name), join({k.fingerprint, tr("import.fido_public")})});
  }
  // A key here that the file gives another confirmation: each host of the
  // file that offers it, one to pick; the key keeps its policy here.
  for (std::size_t i = 0; i < a.key_policies.size(); ++i) {
    const auto& p = a.key_policies[i];
    std::string policy;
    switch (p.policy.kind) {
      case vault::records::ConfirmPolicy::Kind::every_use: policy = tr("import.key_policy_every"); break;
      case vault::records::ConfirmPolicy::Kind::device_unlock: policy = tr("import.key_policy_device"); break;
      case vault::records::ConfirmPolicy::Kind::timed:
        policy = i18n::tr_filled(lang, "import.key_policy_timed", "{n}", std::to_string(p.policy.seconds));
        break;
    }
    // The lines of one key share its index, and the host id tells them apart. Such a line has no
    // flag in the analysis: choice_taken gives none for it and toggle_choice leaves it alone.
    for (const auto& h : p.hosts) {
      auto line = key_host(p.name, h, join({p.fingerprint, tr("import.key_policy_kept"), policy}));
      line.choice = Choice::key_host;
      line.change = i;
      line.host = h.first;
      out.push_back(std::move(line));
    }
  }
  // Keys: a private key to take, one under a passphrase, or the public part alone.
  for (std::size_t i = 0; i < a.keys.size(); ++i) {
    const auto& k = a.keys[i];
    const auto& fp = k.fingerprint;
    // Held here under other ids: the key here it becomes, one line each; the
    // rest of its lines wait for that choice.
    for (const auto& m : k.matches) {
      ImportLine line{safe(k.record.name) + std::string(kArrow) + safe(m.name),
                      join({tr("import.same_key_here"), fp, m.id.to_string()})};
      // As with the policy hosts, several lines may carry the same index, so target_key says which
      // of the matching keys was picked.
      line.choice = Choice::key_target;
      line.change = i;
      line.target_key = m.id;
      out.push_back(std::move(line));
    }
    // Matches without a chosen target stop here, so the private key cannot be taken before it is
    // settled which key it becomes. Once a target is set, the match lines above are still shown
    // and the rest follows them.
    if (!k.matches.empty() && !k.target) continue;
    // An available private key is tested before the lock, so it is offered as a choice whatever
    // the locked flag says. A key that is neither available nor locked gets a line only if it is
    // new here; changes to an existing one are listed elsewhere.
    if (k.private_key)
      out.push_back(choice_line(safe(k.record.name), join({tr("import.private_key_add"), fp}), Choice::private_key, i));
    else if (k.locked && (!k.existing || k.existing->kind == vault::records::SoftwareKeyKind::software_public)) {
      // Its passphrase opens it here; until then the public part comes alone.
      ImportLine line{safe(k.record.name), join({tr("import.locked_key_public"), fp})};
      line.choice = Choice::locked_key;
      line.change = i;
      // The min keeps the subtraction from going below zero. With a limit of 3, a count of 1 gives
      // 2, and a count of 3 or more gives 0.
      line.lock_state = std::uint8_t(ji::kUnlockAttempts - std::min(k.unlock_attempts, ji::kUnlockAttempts));
      out.push_back(std::move(line));
    } else if (k.locked)
      out.push_back({safe(k.record.name), join({tr("import.locked_key_kept"), fp})});
    else if (!k.existing)
      out.push_back({safe(k.record.name), join({tr("import.public_key"), fp})});
  }
  // Deleted here: the import never brings them back.
  for (const auto& [id, name] : a.deleted) out.push_back({safe(name), join({tr("import.skipped"), id.to_string()})});
  // Kinds of records this import does not take yet.
  for (const auto& [kind, count] : a.left_out)
    out.push_back({tr("import.skipped"), join({kind, std::to_string(count)})});

  // Keyed by the id as text, because the changed field below holds the snippet's id as a JSON
  // string.
  std::map<std::string, std::string> snippet_names;
  for (const auto& e : a.snippets) snippet_names.emplace(e.snippet.id.to_string(), e.snippet.name);
  // Writes one line per change in the list. The kind passed must be the one list_of maps to this
  // very list, as the line keeps only the position. Without a names map, or for a record missing
  // from it, the owner is shown by its id.
  auto changes = [&](Choice kind, const std::vector<vault::doc::FieldChange>& list,
                     const std::map<RecordId, std::string>* names) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& c = list[i];
      std::string owner = c.record_id.to_string();
      if (names)
        if (auto it = names->find(c.record_id); it != names->end()) owner = it->second;
      ImportLine line{join({safe(owner), safe(field_label(lang, c.path))}),
                      safe(value_text(lang, c.current)) + std::string(kArrow) + safe(value_text(lang, c.incoming))};
      // A start-up snippet to run: named by the snippet.
      if (c.path == "params.startup_snippet_id" && c.incoming && c.incoming->is_string()) {
        // get_ref throws if the value is not a string, which the test above rules out. The text
        // replaces the usual before-and-after form with the snippet's name, or with the bare id if
        // the export has no such snippet.
        const auto& id = c.incoming->get_ref<const std::string&>();
        auto named = snippet_names.find(id);
        line.title = join({safe(owner), tr("import.startup_choice")});
        line.detail = safe(named == snippet_names.end() ? id : named->second);
      }
      line.choice = kind;
      line.change = i;
      out.push_back(std::move(line));
    }
  };
  // Tunnel changes are not repeated here because they already stand under their tunnels; a second
  // line for the same change would make kept_rows send it twice.
  changes(Choice::host_field, a.host_changes, &host_names);
  changes(Choice::known_host_field, a.known_hosts.changes, &host_names);
  changes(Choice::tag_field, a.tag_changes, &tag_names);
  changes(Choice::group_field, a.group_changes, nullptr);
  for (std::size_t i = 0; i < a.passwords.size(); ++i) {
    const auto& p = a.passwords[i];
    // The password of the connection defaults belongs to no host, so a fixed label stands in for
    // the owner's name. The detail says only whether one is added or replaced, not the password
    // itself.
    const bool defaults = p.owner.kind == vault::params::ParamLayer::Kind::defaults;
    out.push_back(choice_line(join({defaults ? tr("import.connection_defaults") : safe(p.name), tr("import.ssh_password")}),
                              tr(p.replaces ? "import.password_replace" : "import.password_add"), Choice::password, i));
  }
  // One map serves all three kinds of keys, so it must be filled completely before the calls
  // below. If an id comes up twice, emplace keeps the first name. Security keys are entered under
  // their target id, with the name used here if the key exists.
  std::map<RecordId, std::string> key_names;
  for (const auto& k : a.keys) key_names.emplace(k.record.id, k.record.name);
  for (const auto& k : a.hardware_keys) key_names.emplace(k.entry.record.id, k.entry.record.name);
  for (const auto& k : a.security_keys) key_names.emplace(k.target, k.existing ? k.existing->name : k.record.name);
  changes(Choice::key_field, a.key_changes, &key_names);
  changes(Choice::hardware_field, a.hardware_changes, &key_names);
  changes(Choice::security_field, a.security_changes, &key_names);
  return out;
}

}  // namespace korvane::desktop::workspace::imports
