/*
 * Turns a TOML text of approval profiles into compiled matching rules and looks profiles up by
 * agent name. ProfileSet::build works in two stages: strict readers copy the text into plain
 * definitions and throw NotReadable on a wrong shape, then compile_rule makes regular expressions
 * and key sequences of them and checks the rules that span several fields, returning a message
 * instead of throwing. The first fault ends the build, so a set is never half filled. profile_set
 * runs this once over the embedded text; find and kind_of then only read the result.
 */
#include "core/mux/approval_profiles.h"

#include <array>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>
#include <toml++/toml.h>

#include "common/log.h"
#include "common/result.h"

namespace korvane::core::multiplexer::approval {
namespace {

// Thrown by the readers below and caught only in ProfileSet::build. It carries no detail because
// build answers each such case with the same "not readable".
struct NotReadable {};

// Unicode White_Space, as a class body.
constexpr std::string_view kWhite =
    "\\t\\n\\v\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// RE2's \s and \S are ASCII only; the dialogs draw with Unicode blanks.
std::string unicode_white(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    // A backslash is handled together with the character after it, so an escaped bracket such as
    // \[ neither opens nor closes a class. A lone backslash at the end falls through and is copied
    // as it stands.
    if (c == '\\' && i + 1 < p.size()) {
      const char n = p[i + 1];
      ++i;
      if (n == 's') {
        // Inside a class only the bare ranges go in, because RE2 would take a nested "[" as a
        // member: [\s>] becomes [ranges>], while a free \s becomes [ranges].
        out += in_class ? std::string(kWhite) : "[" + std::string(kWhite) + "]";
      } else if (n == 'S' && !in_class) {
        out += "[^" + std::string(kWhite) + "]";
      } else {
        out += c;
        out += n;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a member, not the end.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Strict readers: a wrong type, a missing or unknown key is NotReadable.
void only_keys(const toml::table& t, std::initializer_list<std::string_view> allowed) {
  // An unknown key is refused so that a misspelt optional one cannot silently leave its default in
  // place, for example "then_replay" leaving then_reply false.
  for (const auto& [k, v] : t) {
    bool ok = false;
    for (auto a : allowed) ok = ok || k.str() == a;
    if (!ok) throw NotReadable{};
  }
}
const toml::node& need(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) throw NotReadable{};
  return *n;
}
std::string text(const toml::node& n) {
  // value_exact converts nothing, so an integer is refused as text, just as 1 is refused as a
  // boolean below.
  auto v = n.value_exact<std::string>();
  if (!v) throw NotReadable{};
  return *v;
}
bool boolean(const toml::node& n) {
  auto v = n.value_exact<bool>();
  if (!v) throw NotReadable{};
  return *v;
}
std::uint64_t unsigned_int(const toml::node& n, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  auto v = n.value_exact<std::int64_t>();
  // The sign is tested before the cast: -1 would otherwise become 2^64 - 1 and pass the default
  // limit.
  if (!v || *v < 0 || static_cast<std::uint64_t>(*v) > max) throw NotReadable{};
  return static_cast<std::uint64_t>(*v);
}
std::vector<std::string> texts(const toml::node& n) {
  const auto* a = n.as_array();
  if (!a) throw NotReadable{};
  std::vector<std::string> out;
  for (const auto& e : *a) out.push_back(text(e));
  return out;
}
const toml::table& table(const toml::node& n) {
  const auto* t = n.as_table();
  if (!t) throw NotReadable{};
  return *t;
}
// Gives the position of the node's text in `words`, which the callers cast to an enum: "source" in
// kVerified gives 1, Verified::source. The comparison is exact, case included.
template <std::size_t N>
std::size_t word(const toml::node& n, const std::array<std::string_view, N>& words) {
  const std::string w = text(n);
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == w) return i;
  throw NotReadable{};
}

// The position is cast to mux::AgentKind, so this order has to follow the enum's values. The same
// holds for kRequestKinds with mux::RequestKind and for kVerified with Verified.
constexpr std::array<std::string_view, 5> kKinds{"claude_code", "codex", "gemini_cli", "open_code", "other"};
constexpr std::array<std::string_view, 4> kRequestKinds{"permission", "question", "auth", "unclassified"};
constexpr std::array<std::string_view, 3> kVerified{"doc", "source", "unverified"};

struct KeysDef {
  std::vector<std::string> keys;
  bool then_reply = false;
};
// One request as written, its patterns and key names still plain text. The defaults stand when an
// optional key is absent: a request is enabled unless it says otherwise, whereas a profile has to
// state `enabled`.
struct RequestDef {
  std::string id;
  mux::RequestKind kind{};
  bool enabled = true;
  std::vector<std::string> require, forbid;
  std::optional<std::string> selected, summary;
  std::uint64_t block_from = 0, block_above = 0;
  std::optional<KeysDef> approve, deny;
  Verified verified{};
};
struct ProfileDef {
  std::string id;
  mux::AgentKind kind{};
  bool enabled = false;
  std::vector<std::string> osc7501_app, herdr_agent, process_names;
  std::uint64_t scan_rows = 0;
  std::vector<RequestDef> requests;
};

KeysDef read_keys(const toml::node& n) {
  const auto& t = table(n);
  only_keys(t, {"keys", "then_reply"});
  KeysDef k;
  k.keys = texts(need(t, "keys"));
  if (const auto* r = t.get("then_reply")) k.then_reply = boolean(*r);
  return k;
}

RequestDef read_request(const toml::node& n) {
  const auto& t = table(n);
  only_keys(t, {"id", "kind", "enabled", "require", "forbid", "selected", "summary", "block_from", "block_above",
                "approve", "deny", "verified"});
  RequestDef r;
  r.id = text(need(t, "id"));
  r.kind = static_cast<mux::RequestKind>(word(need(t, "kind"), kRequestKinds));
  if (const auto* e = t.get("enabled")) r.enabled = boolean(*e);
  r.require = texts(need(t, "require"));
  // Mandatory even when empty: a rule that excludes nothing has to say so with `forbid = []`.
  r.forbid = texts(need(t, "forbid"));
  if (const auto* s = t.get("selected")) r.selected = text(*s);
  if (const auto* s = t.get("summary")) r.summary = text(*s);
  r.block_from = unsigned_int(need(t, "block_from"));
  if (const auto* b = t.get("block_above")) r.block_above = unsigned_int(*b);
  if (const auto* a = t.get("approve")) r.approve = read_keys(*a);
  if (const auto* d = t.get("deny")) r.deny = read_keys(*d);
  r.verified = static_cast<Verified>(word(need(t, "verified"), kVerified));
  return r;
}

ProfileDef read_profile(const toml::node& n) {
  const auto& t = table(n);
  only_keys(t, {"id", "kind", "enabled", "osc7501_app", "herdr_agent", "process_names", "scan_rows", "request"});
  ProfileDef p;
  p.id = text(need(t, "id"));
  p.kind = static_cast<mux::AgentKind>(word(need(t, "kind"), kKinds));
  p.enabled = boolean(need(t, "enabled"));
  p.osc7501_app = texts(need(t, "osc7501_app"));
  p.herdr_agent = texts(need(t, "herdr_agent"));
  p.process_names = texts(need(t, "process_names"));
  p.scan_rows = unsigned_int(need(t, "scan_rows"));
  // Required, as an array of tables (possibly empty).
  const auto* reqs = need(t, "request").as_array();
  if (!reqs) throw NotReadable{};
  for (const auto& r : *reqs) p.requests.push_back(read_request(r));
  return p;
}

// A single character must be printable ASCII other than the blank: "y" is a key, while " " and "é"
// (two bytes in UTF-8) are not. Longer names other than "enter" and "esc" give none.
std::optional<Key> key_of(std::string_view name) {
  if (name == "enter") return Key{Key::Kind::enter, 0};
  if (name == "esc") return Key{Key::Kind::esc, 0};
  if (name.size() == 1 && name[0] >= '!' && name[0] <= '~') return Key{Key::Kind::character, name[0]};
  return std::nullopt;
}

// Tells three cases apart: no definition is a success holding no sequence, an empty key list is an
// error, and otherwise every name must be a known key. This is what keeps KeySequence::keys from
// being empty. `list` only names the side in the message.
std::expected<std::optional<KeySequence>, std::string> resolve(const std::optional<KeysDef>& def,
                                                               std::string_view list) {
  if (!def) return std::optional<KeySequence>{};
  if (def->keys.empty()) return std::unexpected(fmt::format("{} without keys", list));
  KeySequence seq;
  seq.then_reply = def->then_reply;
  for (const auto& name : def->keys) {
    auto k = key_of(name);
    if (!k) return std::unexpected(fmt::format("{} key {}", list, quoted(name)));
    seq.keys.push_back(*k);
  }
  return seq;
}

std::expected<Pattern, std::string> compiled(const std::string& p) {
  auto c = compile_pattern(p);
  if (!c) return std::unexpected("pattern " + quoted(p));
  return c;
}

// Copies the plain fields and compiles the rest first, then checks how the fields fit together. A
// fault in a pattern or key is therefore reported before one of the labelled checks, and without
// the "profile/request" label.
std::expected<RequestRule, std::string> compile_rule(const ProfileDef& p, const RequestDef& d) {
  RequestRule r;
  r.id = d.id;
  r.kind = d.kind;
  r.enabled = d.enabled;
  r.block_from = d.block_from;
  r.block_above = d.block_above;
  r.verified = d.verified;
  for (const auto& s : d.require) {
    r.require.push_back(TRY(compiled(s)));
  }
  for (const auto& s : d.forbid) {
    r.forbid.push_back(TRY(compiled(s)));
  }
  // An absent text leaves the target Pattern null, which the checks below read as "not given".
  for (auto [src, dst] : {std::pair{&d.selected, &r.selected}, std::pair{&d.summary, &r.summary}}) {
    if (!*src) continue;
    *dst = TRY(compiled(**src));
  }
  auto approve = TRY(resolve(d.approve, "approve"));
  auto deny = TRY(resolve(d.deny, "deny"));
  r.approve = std::move(approve);
  r.deny = std::move(deny);
  const std::string label = p.id + "/" + d.id;
  // block_from is an index into `require`, so with three patterns it may be 0, 1 or 2.
  if (r.require.empty() || r.block_from >= r.require.size()) return std::unexpected(label + ": anchors");
  // Either switch is enough: codex/patch passes because the request is off, gemini/exec because
  // its profile is, although the request itself is on by default.
  if (r.verified == Verified::unverified && r.enabled && p.enabled)
    return std::unexpected(label + ": unverified but enabled");
  // "enter" anywhere in the sequence needs `selected`, as it confirms whichever option is marked.
  // A direct key such as codex's "y" names its option and needs none.
  if (r.approve && !r.selected)
    for (const auto& k : r.approve->keys)
      if (k.kind == Key::Kind::enter) return std::unexpected(label + ": approve without selected");
  // The group is looked up by name, so a summary pattern must contain (?P<summary>...); an unnamed
  // group does not count.
  if (r.summary && !r.summary->NamedCapturingGroups().contains("summary"))
    return std::unexpected(label + ": summary group");
  return r;
}

const std::vector<std::string>& names_for(const Profile& p, mux::StatusSource source) {
  return source == mux::StatusSource::herdr_api ? p.herdr_agent : p.osc7501_app;
}

bool holds(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& n : list)
    if (n == name) return true;
  return false;
}

}  // namespace

// The inverse of key_of for the keys that function accepts.
std::string key_name(const Key& k) {
  switch (k.kind) {
    case Key::Kind::enter: return "enter";
    case Key::Kind::esc: return "esc";
    case Key::Kind::character: return std::string(1, k.value);
  }
  return {};
}

// Null is the only sign of failure, for bad syntax and for a program over the memory limit alike.
// RE2's own error log is off, so reporting is left to the caller; `compiled` puts the pattern in
// its message.
Pattern compile_pattern(std::string_view pattern) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(1 << 20);
  o.set_encoding(RE2::Options::EncodingUTF8);
  // (?m) lets ^ and $ match at each line of the pane's text instead of only at its ends. The white
  // space set contains the line feed, so \s* can still run over blank lines.
  auto re = std::make_shared<const RE2>("(?m)" + unicode_white(pattern), o);
  if (!re->ok()) return nullptr;
  return re;
}

std::expected<ProfileSet, std::string> ProfileSet::build(std::string_view text) {
  std::uint64_t schema = 0;
  std::vector<ProfileDef> defs;
  // Only reading throws. A TOML syntax error and a wrong shape end in the same message, and `defs`
  // is used only once the whole text has been read.
  try {
    toml::table root = toml::parse(text);
    only_keys(root, {"schema", "profile"});
    schema = unsigned_int(need(root, "schema"), std::numeric_limits<std::uint32_t>::max());
    const auto* list = need(root, "profile").as_array();
    if (!list) throw NotReadable{};
    for (const auto& p : *list) defs.push_back(read_profile(p));
  } catch (const toml::parse_error&) {
    return std::unexpected("not readable");
  } catch (const NotReadable&) {
    return std::unexpected("not readable");
  }
  // Tested after the profiles are read, so a text of another schema gets this message only if its
  // keys still fit the readers.
  if (schema != 1) return std::unexpected(fmt::format("schema {}", schema));
  ProfileSet set;
  std::set<std::string> ids;
  for (const auto& d : defs) {
    // insert reports a repeated id through `second`. A scan_rows of 0 is refused with the same
    // message.
    if (!ids.insert(d.id).second || d.scan_rows == 0) return std::unexpected("profile " + d.id);
    Profile p;
    p.id = d.id;
    p.kind = d.kind;
    p.enabled = d.enabled;
    p.osc7501_app = d.osc7501_app;
    p.herdr_agent = d.herdr_agent;
    p.process_names = d.process_names;
    p.scan_rows = d.scan_rows;
    for (const auto& r : d.requests) {
      p.requests.push_back(TRY(compile_rule(d, r)));
    }
    set.profiles_.push_back(std::move(p));
  }
  return set;
}

const Profile* ProfileSet::find(std::string_view agent, mux::StatusSource source) const {
  const Profile* found = nullptr;
  for (const auto& p : profiles_) {
    // A disabled profile is skipped before names are compared, so it can share a name with an
    // enabled one without making that name ambiguous.
    if (!p.enabled || !holds(names_for(p, source), agent)) continue;
    if (found) return nullptr;  // a name must belong to one enabled profile
    found = &p;
  }
  return found;
}

mux::AgentKind ProfileSet::kind_of(std::string_view agent, mux::StatusSource source) const {
  // Unlike find, this takes disabled profiles too and settles a shared name by the order of the
  // profiles in the text.
  for (const auto& p : profiles_)
    if (holds(names_for(p, source), agent)) return p.kind;
  return mux::AgentKind::other;
}

const ProfileSet& profile_set() {
  // The static is initialised once, even with several threads calling, so a failed build is logged
  // once and not tried again. With the empty set, find gives null and kind_of gives other for
  // every name.
  static const ProfileSet set = [] {
    auto built = ProfileSet::build(embedded_profiles_text());
    if (built) return std::move(*built);
    log::logger("korvane_mux::approval::profiles")->error("{}", built.error());
    return ProfileSet{};
  }();
  return set;
}

}  // namespace korvane::core::multiplexer::approval
