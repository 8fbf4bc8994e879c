/*
 * Translates between the stored sign-in and route settings of a host and the choices an editor
 * offers, and words those choices for the screen. Stored values become choices through
 * choice_from_order and route_from_jump, and go back through order_from_choice and
 * jump_from_route, so each pair has to change together. The functions keep no state: key and tag
 * edits change the selection or TagState the caller passes in, and the rest return new values or
 * views. Lists of hosts, keys and tags are searched linearly, and an id that isn't found is shown
 * as its id text.
 */
#include "desktop/workspace/host_editor/host_editor_rules.h"

#include <algorithm>
#include <cctype>

#include "common/display_safe.h"
#include "core/hostbook/tag_names.h"

namespace korvane::desktop::workspace::host_editor {
namespace {

using vault::records::AuthMethod;

// These two orders also serve as the test for the named choices: choice_from_order compares a
// stored order with them exactly. Change an entry here and hosts stored with the present order
// open as custom.
const std::vector<AuthMethod> kKeyOrder = {AuthMethod::public_key, AuthMethod::keyboard_interactive};
const std::vector<AuthMethod> kPasswordOrder = {AuthMethod::password, AuthMethod::keyboard_interactive};

std::string with(i18n::Language l, std::string_view key, std::string_view token, std::string_view value) {
  auto s = i18n::tr(l, key);
  i18n::replace_all(s, token, value);
  return s;
}

// Only the group name goes through display_safe here; `value` is inserted as given, so a caller
// has to pass text that is already fit to show.
std::string decorated(i18n::Language l, const std::string& value, const std::optional<std::string>& group) {
  if (!group) return with(l, "host_edit.route_from_vault", "{value}", value);
  auto s = with(l, "host_edit.inherited_from_group", "{value}", value);
  i18n::replace_all(s, "{group}", display_safe(*group));
  return s;
}

}  // namespace

std::string inherited_text(i18n::Language l, const std::string& value, const std::optional<std::string>& group) {
  return decorated(l, value, group);
}

namespace {

std::string method_word(i18n::Language l, AuthMethod m) {
  switch (m) {
    case AuthMethod::public_key: return i18n::tr(l, "keys.detail.public_key");
    case AuthMethod::keyboard_interactive: return i18n::tr(l, "host_edit.summary.keyboard_interactive");
    case AuthMethod::password: return i18n::tr(l, "dialog.password.field");
  }
  return {};
}

// Works byte by byte, so multi-byte UTF-8 letters are not folded as whole characters. The cast
// matters because std::tolower is undefined for negative char values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// An unsupported entry counts as not found, so its name is not used and its jumps are not
// followed. The pointer refers into `hosts` and lasts only as long as that vector is unchanged.
const HostListEntry* find_host(const std::vector<HostListEntry>& hosts, const RecordId& id) {
  for (const auto& h : hosts)
    if (h.supported && h.id == id) return &h;
  return nullptr;
}

std::string host_name(const std::vector<HostListEntry>& hosts, const RecordId& id) {
  const auto* h = find_host(hosts, id);
  return h ? display_safe(h->name) : id.to_string();
}

}  // namespace

// No order and an empty order differ: the first gives inherit, the second a custom choice with no
// methods. Sequence counts too, so keyboard-interactive before public key is custom, not key.
AuthChoice choice_from_order(const std::optional<std::vector<AuthMethod>>& order) {
  if (!order) return {};
  if (*order == kKeyOrder) return {AuthChoice::key, {}};
  if (*order == kPasswordOrder) return {AuthChoice::password_only, {}};
  return {AuthChoice::custom, *order};
}

std::optional<std::vector<AuthMethod>> order_from_choice(const AuthChoice& c) {
  switch (c.kind) {
    case AuthChoice::inherit: return std::nullopt;
    case AuthChoice::password_only: return kPasswordOrder;
    case AuthChoice::key: return kKeyOrder;
    case AuthChoice::custom: return c.order;
  }
  return std::nullopt;
}

std::string method_summary(i18n::Language l, const std::vector<AuthMethod>& m) {
  if (m.empty()) return i18n::tr(l, "host_edit.summary.no_methods");
  // "Password only" keeps keyboard-interactive for servers that ask the password
  // that way (PAM); to the user it is one method, the password.
  if (m == kPasswordOrder) return method_word(l, AuthMethod::password);
  // Every other list is spelled out in order, so public key followed by keyboard-interactive gives
  // both words with an arrow between them.
  std::string out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i) out += " \u2192 ";
    out += method_word(l, m[i]);
  }
  return out;
}

std::string sign_in_summary(i18n::Language l, const AuthChoice& c, const std::optional<Inherited>& inherited,
                            const std::optional<vault::records::KeySelection>& keys, const std::vector<VaultKey>& known) {
  switch (c.kind) {
    case AuthChoice::inherit:
      if (inherited) return decorated(l, method_summary(l, inherited->methods), inherited->group);
      return i18n::tr(l, "host_edit.auth_inherit");
    case AuthChoice::password_only: return i18n::tr(l, "host_edit.key_password_only");
    case AuthChoice::key:
      // Four states are told apart: no selection inherits, NoKeys offers none, an empty list means
      // the default keys, and a filled list names its keys in their stored order.
      if (!keys) return i18n::tr(l, "host_edit.keys_inherit");
      if (std::holds_alternative<vault::records::NoKeys>(*keys)) return i18n::tr(l, "host_edit.keys_none");
      if (const auto& ids = std::get<std::vector<RecordId>>(*keys); ids.empty()) {
        return i18n::tr(l, "host_edit.keys_auto");
      } else {
        std::string out;
        for (std::size_t i = 0; i < ids.size(); ++i) {
          auto k = std::find_if(known.begin(), known.end(), [&](const VaultKey& v) { return v.id == ids[i]; });
          out += (i ? ", " : "") + (k == known.end() ? ids[i].to_string() : display_safe(k->name));
        }
        return out;
      }
    case AuthChoice::custom: return method_summary(l, c.order);
  }
  return {};
}

// A selection that is unset or NoKeys starts as an empty list, so the first click on key A gives
// [A]. A second click gives NoKeys, not the inherited state the selection may have started from.
void toggle_key(std::optional<vault::records::KeySelection>& selection, const RecordId& id) {
  std::vector<RecordId> list;
  if (selection)
    if (const auto* ids = std::get_if<std::vector<RecordId>>(&*selection)) list = *ids;
  const auto before = list.size();
  // Erasing first and comparing sizes tells both cases apart in one pass: an unchanged size means
  // the key was absent and has to be added.
  std::erase(list, id);
  if (list.size() == before) list.push_back(id);
  // An empty list can't be stored here, because it stands for the default keys and would turn them
  // on when the user removed the last one.
  if (list.empty()) selection = vault::records::KeySelection{vault::records::NoKeys{}};
  else selection = vault::records::KeySelection{std::move(list)};
}

// A mode outside 0 to 2 leaves the selection as it was. Modes 1 and 2 both discard the keys listed
// so far.
void set_key_mode(std::optional<vault::records::KeySelection>& selection, int mode) {
  if (mode == 0) selection.reset();
  else if (mode == 1) selection = vault::records::KeySelection{std::vector<RecordId>{}};
  else if (mode == 2) selection = vault::records::KeySelection{vault::records::NoKeys{}};
}

// Keys already selected keep the chooser available even under inherit or password only, so they
// can still be seen and changed.
bool uses_key_chooser(const AuthChoice& c, const std::optional<vault::records::KeySelection>& keys) {
  if (keys || c.kind == AuthChoice::key) return true;
  return c.kind == AuthChoice::custom &&
         std::find(c.order.begin(), c.order.end(), AuthMethod::public_key) != c.order.end();
}

std::vector<AuthOption> auth_options(i18n::Language l, const std::optional<std::vector<AuthMethod>>& saved) {
  std::vector<AuthOption> out = {
      {"inherit-auth", i18n::tr(l, "host_edit.auth_inherit"), {AuthChoice::inherit, {}}},
      {"use-password", i18n::tr(l, "host_edit.key_password_only"), {AuthChoice::password_only, {}}},
      {"use-key", i18n::tr(l, "host_edit.key_auth"), {AuthChoice::key, {}}},
  };
  // The custom option exists only when the saved order matches neither named one; it carries that
  // order so that picking it restores the order unchanged.
  if (saved && *saved != kKeyOrder && *saved != kPasswordOrder)
    out.push_back({"saved-auth-order", method_summary(l, *saved), {AuthChoice::custom, *saved}});
  return out;
}

RouteChoice route_from_jump(const std::optional<vault::records::JumpSpec>& jump) {
  if (!jump) return {};
  if (std::holds_alternative<vault::records::JumpNone>(*jump)) return {RouteChoice::direct, {}, {}};
  if (const auto* p = std::get_if<vault::records::ProxyCommand>(&*jump)) return {RouteChoice::proxy, {}, p->command};
  // The other kinds have returned by now, so std::get finds a chain; a new JumpSpec kind needs its
  // own branch above or this throws. Only a chain of exactly one host becomes via. Any other
  // length becomes keep_saved, which holds no hosts itself, so jump_from_route needs the saved
  // jump to give it back.
  const auto& chain = std::get<vault::records::JumpChain>(*jump);
  if (chain.hosts.size() == 1) return {RouteChoice::via, chain.hosts[0], {}};
  return {RouteChoice::keep_saved, {}, {}};
}

std::optional<vault::records::JumpSpec> jump_from_route(const RouteChoice& c, const std::optional<vault::records::JumpSpec>& saved) {
  switch (c.kind) {
    case RouteChoice::inherit: return std::nullopt;
    case RouteChoice::direct: return vault::records::JumpSpec{vault::records::JumpNone{}};
    case RouteChoice::via: return vault::records::JumpSpec{vault::records::JumpChain{{c.host}}};
    case RouteChoice::keep_saved: return saved;
    case RouteChoice::proxy: return vault::records::JumpSpec{vault::records::ProxyCommand{c.command}};
  }
  return std::nullopt;
}

std::string route_text(i18n::Language l, const RouteChoice& c, const std::vector<HostListEntry>& hosts,
                       const std::optional<vault::records::JumpSpec>& saved, const std::optional<std::string>& inherited) {
  switch (c.kind) {
    case RouteChoice::inherit:
      return inherited ? display_safe(*inherited) : i18n::tr(l, "host_edit.route_inherit");
    case RouteChoice::direct: return i18n::tr(l, "host_edit.connect_directly");
    case RouteChoice::via: return host_name(hosts, c.host);
    case RouteChoice::proxy: return i18n::tr(l, "host_edit.route_proxy");
    case RouteChoice::keep_saved:
      // A saved chain is written hop by hop with arrows; a saved jump of another kind, or none,
      // falls through to the proxy wording.
      if (saved) {
        if (const auto* chain = std::get_if<vault::records::JumpChain>(&*saved)) {
          std::string out;
          for (std::size_t i = 0; i < chain->hosts.size(); ++i)
            out += (i ? " \u2192 " : "") + host_name(hosts, chain->hosts[i]);
          return out;
        }
      }
      return i18n::tr(l, "host_edit.route_proxy");
  }
  return {};
}

// Walks the jumps depth first. If A jumps through B and B through C, asking about A and C pops A,
// queues B, then meets C among B's jumps and returns true. `from` is not compared with `through`
// itself, so route_candidates checks for the same host separately.
bool routes_through(const std::vector<HostListEntry>& hosts, const RecordId& from, const RecordId& through) {
  std::vector<RecordId> todo{from}, seen;
  while (!todo.empty()) {
    const RecordId id = todo.back();
    todo.pop_back();
    // Without this check, stored routes that already form a ring, such as A through B and B
    // through A, would keep the loop running forever.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const auto* h = find_host(hosts, id);
    if (!h) continue;
    for (const auto& j : h->jumps) {
      if (j == through) return true;
      todo.push_back(j);
    }
  }
  return false;
}

RouteList route_candidates(i18n::Language l, const std::vector<HostListEntry>& hosts,
                           const std::optional<vault::records::Host>& saved, const std::optional<std::string>& inherited,
                           std::string_view query) {
  RouteList out;
  const std::optional<vault::records::JumpSpec> saved_jump = saved ? saved->params.jump : std::nullopt;
  auto push = [&](RouteChoice v, std::string label) {
    // The size is read before the row is added, so position equals the row's index: inherit is 0,
    // direct is 1 and the hosts follow.
    out.options.push_back({std::move(v), std::move(label), out.options.size(), true});
  };
  push({}, route_text(l, {}, hosts, saved_jump, inherited));
  push({RouteChoice::direct, {}, {}}, i18n::tr(l, "host_edit.connect_directly"));
  for (const auto& h : hosts) {
    // The loop test applies only to a saved host; a new one has no id that another route could
    // pass through.
    if (!h.supported || h.endpoint.empty() || (saved && (h.id == saved->id || routes_through(hosts, h.id, saved->id))))
      continue;
    push({RouteChoice::via, h.id, {}}, display_safe(h.name) + " \u00b7 " + display_safe(h.endpoint));
  }
  // The saved route stays on offer even when the loop above left its host out, for example for
  // lacking an endpoint. Proxy and multi-hop routes also enter the list only here. For via the
  // host has to match as well; for other kinds the kind is enough.
  if (saved) {
    auto v = route_from_jump(saved->params.jump);
    bool present = std::any_of(out.options.begin(), out.options.end(), [&](const RouteOption& o) {
      return o.value.kind == v.kind && (v.kind != RouteChoice::via || o.value.host == v.host);
    });
    if (!present) push(v, route_text(l, v, hosts, saved_jump, inherited));
  }
  // Filtering hides rows and never removes them, so positions stay valid while the user types.
  // Only via rows are filtered, and the label holds name and endpoint, so either can match.
  const std::string q = lower(trim(query));
  bool any_via = false, any_via_shown = false;
  for (auto& o : out.options) {
    if (o.value.kind != RouteChoice::via) continue;
    any_via = true;
    o.shown = q.empty() || lower(o.label).find(q) != std::string::npos;
    any_via_shown = any_via_shown || o.shown;
  }
  out.search_shown = any_via;
  // Stays false when there are no via rows at all, since then nothing was filtered away.
  out.no_matches = any_via && !any_via_shown;
  return out;
}

TagOutcome add_tag(TagState& t, const std::vector<VaultTag>& vault_tags, std::string_view typed) {
  auto name = core::hostbook::tags::normalize_name(typed);
  if (!name) return TagOutcome::invalid;
  const auto key = core::hostbook::tags::tag_key(*name);
  // Worked out early but tested after the duplicate checks: with 30 pending and 2 chosen tags,
  // retyping one of them answers already_there, and only a new name answers limit.
  const bool full = t.pending.size() + t.chosen.size() >= kMaxHostTags;
  // Vault tags come before pending names, so a typed name whose key matches a vault tag selects
  // that tag by id instead of adding a second one under the same name.
  for (const auto& v : vault_tags) {
    if (core::hostbook::tags::tag_key(v.name) != key) continue;
    if (std::find(t.chosen.begin(), t.chosen.end(), v.id) != t.chosen.end()) return TagOutcome::already_there;
    // The limit holds for typed names of vault tags as for chip clicks.
    if (full) return TagOutcome::limit;
    t.chosen.push_back(v.id);
    return TagOutcome::chose_vault_tag;
  }
  for (const auto& p : t.pending)
    if (core::hostbook::tags::tag_key(p) == key) return TagOutcome::already_there;
  if (full) return TagOutcome::limit;
  t.pending.push_back(*name);
  return TagOutcome::added_pending;
}

bool toggle_tag(TagState& t, const RecordId& id) {
  // Removal comes before the limit test, so a host holding the full 32 tags can still drop one.
  auto it = std::find(t.chosen.begin(), t.chosen.end(), id);
  if (it != t.chosen.end()) {
    t.chosen.erase(it);
    return true;
  }
  if (t.pending.size() + t.chosen.size() >= kMaxHostTags) return false;
  t.chosen.push_back(id);
  return true;
}

PortText parse_port(std::string_view text) {
  // Empty text is valid and means no port is set, unlike the `return {}` cases below, which leave
  // ok false.
  if (text.empty()) return {true, std::nullopt};
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Five digits reach at most 99999, so the sum can't overflow. Leading zeros count: "00022" gives
  // 22, while "000022" is refused. A lone "+" fails as empty.
  if (digits.empty() || digits.size() > 5) return {};
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + unsigned(c - '0');
  }
  // The range test has to come before the cast, which would otherwise wrap 65536 to 0.
  if (value == 0 || value > 65535) return {};
  return {true, std::uint16_t(value)};
}

// Strips only spaces and tabs, so a line break at either end stays, unlike with trim above. The
// result is a view into the caller's text and must not outlive it.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace korvane::desktop::workspace::host_editor
