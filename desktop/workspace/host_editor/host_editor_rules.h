#pragma once
// The host editor's rules without Qt: sign-in choices and their words, route
// candidates, tags with their limit, the draft comparison and the host-list
// change check. The model (host_editor.h) and the tests call these.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "desktop/i18n/text.h"
#include "vault/records/host.h"

namespace korvane::desktop::workspace::host_editor {

using vault::records::AuthMethod;

// inherit, password_only, key, or a custom order.
struct AuthChoice {
  enum Kind : std::uint8_t { inherit, password_only, key, custom } kind = inherit;
  std::vector<AuthMethod> order;  // custom only
  bool operator==(const AuthChoice& o) const { return kind == o.kind && (kind != custom || order == o.order); }
};
// The choice a saved order opens with (the same mapping for hosts and groups).
AuthChoice choice_from_order(const std::optional<std::vector<AuthMethod>>& order);
std::optional<std::vector<AuthMethod>> order_from_choice(const AuthChoice& c);

struct Inherited {
  std::vector<AuthMethod> methods;
  std::optional<std::string> group;  // none: the vault default
};

// A group as the group chooser lists it, with what a host in it inherits.
struct GroupChoice {
  RecordId id;
  std::string name;
  std::optional<Inherited> auth;  // what a host in this group inherits
  std::optional<std::string> route;
  // The inherited user and port with where they come from; none when unset.
  std::optional<std::string> user, port;
};

// Without the spaces and tabs around it: how the editors read a typed field.
std::string_view trim_blanks(std::string_view s);

// `value` decorated with where it comes from: "(from group …)" or "(vault default)".
std::string inherited_text(i18n::Language l, const std::string& value, const std::optional<std::string>& group);
// "A → B" with the method words; the no-methods line for an empty list.
std::string method_summary(i18n::Language l, const std::vector<AuthMethod>& m);
// A key of the vault as the key chooser lists it.
struct VaultKey {
  RecordId id;
  std::string name;
  std::string kind;
};
// The button text of "choose-sign-in"; listed keys are named, others shown by id.
std::string sign_in_summary(i18n::Language l, const AuthChoice& c, const std::optional<Inherited>& inherited,
                            const std::optional<vault::records::KeySelection>& keys, const std::vector<VaultKey>& known = {});
// A key row's click: the key leaves the list or joins it at the end; the last
// one removed leaves "no keys".
void toggle_key(std::optional<vault::records::KeySelection>& selection, const RecordId& id);
// A mode button of the key chooser: 0 inherit, 1 default keys, 2 no keys.
void set_key_mode(std::optional<vault::records::KeySelection>& selection, int mode);
// The key chooser shows for key sign-in, a custom order with public keys, or keys already chosen.
bool uses_key_chooser(const AuthChoice& c, const std::optional<vault::records::KeySelection>& keys);

struct AuthOption {
  std::string id;  // element id
  std::string label;
  AuthChoice value;
};
// The options of the sign-in chooser for a host's (or group's) saved order.
std::vector<AuthOption> auth_options(i18n::Language l, const std::optional<std::vector<AuthMethod>>& saved);

// The route. The last kind carries the proxy command exactly as typed.
struct RouteChoice {
  enum Kind : std::uint8_t { inherit, direct, via, keep_saved, proxy } kind = inherit;
  RecordId host{};      // via
  std::string command;  // proxy
  bool operator==(const RouteChoice& o) const {
    return kind == o.kind && (kind != via || host == o.host) && (kind != proxy || command == o.command);
  }
};
RouteChoice route_from_jump(const std::optional<vault::records::JumpSpec>& jump);
// The host's jump setting for a choice; keep_saved gives the saved one back.
std::optional<vault::records::JumpSpec> jump_from_route(const RouteChoice& c, const std::optional<vault::records::JumpSpec>& saved);

struct HostListEntry {
  RecordId id;
  std::string name;
  std::string endpoint;  // empty: none
  bool supported = true;
  std::vector<RecordId> jumps;  // the jump hosts its own route goes through (its group's when it has none)
};
// Whether `from`'s route passes through `through`, jump host by jump host.
bool routes_through(const std::vector<HostListEntry>& hosts, const RecordId& from, const RecordId& through);
struct RouteOption {
  RouteChoice value;
  std::string label;
  std::size_t position = 0;  // in the candidate list; ids keep it when hidden
  bool shown = true;
};
struct RouteList {
  std::vector<RouteOption> options;
  bool search_shown = false;
  bool no_matches = false;
};
std::string route_text(i18n::Language l, const RouteChoice& c, const std::vector<HostListEntry>& hosts,
                       const std::optional<vault::records::JumpSpec>& saved, const std::optional<std::string>& inherited);
// A host whose route passes through the edited one is no candidate: it would make a loop.
RouteList route_candidates(i18n::Language l, const std::vector<HostListEntry>& hosts,
                           const std::optional<vault::records::Host>& saved, const std::optional<std::string>& inherited,
                           std::string_view query);

// Tags: vault tags by id, pending names typed for the host.
inline constexpr std::size_t kMaxHostTags = 32;
struct VaultTag {
  RecordId id;
  std::string name;
};
struct TagState {
  std::vector<std::string> pending;
  std::vector<RecordId> chosen;  // ordered set
  bool operator==(const TagState&) const = default;
};
enum class TagOutcome : std::uint8_t { added_pending, chose_vault_tag, already_there, invalid, limit };
// The add button; the message key to show is tag_invalid/tag_limit for those outcomes.
TagOutcome add_tag(TagState& t, const std::vector<VaultTag>& vault_tags, std::string_view typed);
// A chip click: adds or removes one vault tag; false when the limit refused it.
bool toggle_tag(TagState& t, const RecordId& id);

// Strict port text of the group form: "", or an optional "+" and 1–65535 in digits.
struct PortText {
  bool ok = false;
  std::optional<std::uint16_t> port;
};
PortText parse_port(std::string_view text);


}  // namespace korvane::desktop::workspace::host_editor
