/*
 * Checks snippets and turns their bodies into command text. parse_placeholders is the one reader
 * of the placeholder syntax: used_variables takes from its tokens what to ask the user, and
 * expand_variables puts values in their place, so both see the same placeholders. Parsing cannot
 * fail, because braces that form no valid placeholder remain text. validate_snippet does not look
 * at placeholders; it checks sizes, characters and the declared variables. Nothing here keeps
 * state between calls.
 */
#include "vault/ops/snippets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "vault/records/text_rules.h"

namespace korvane::vault::ops::snippets {
namespace {

std::unexpected<VaultError> bad(const char* f) { return std::unexpected(VaultError::invalid(f)); }

// Tab, line feed and carriage return are the only control characters let through. The ranges from
// 0x061C on are the bidirectional marks, embeddings, overrides and isolates, which are invisible
// and can make a command display in another order than it runs.
bool body_char_ok(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c == 0x061C || c == 0x200E || c == 0x200F) return false;
  if (c >= 0x202A && c <= 0x202E) return false;
  if (c >= 0x2066 && c <= 0x2069) return false;
  return true;
}

// True when every scalar value of valid UTF-8 (checked before) passes `ok`;
// decoded in place, as a body can be long.
template <class F>
bool all_chars(std::string_view s, F&& ok) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow. For E2 80 AE, n is 2 and c starts as 2, then
    // becomes 0x80 and 0x202E, which body_char_ok refuses.
    std::size_t n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k <= n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    if (!ok(c)) return false;
    i += n + 1;
  }
  return true;
}

// The usual body is ASCII: valid UTF-8 and normalised as it stands, so one
// pass over its bytes decides it. None when it is not ASCII.
std::optional<bool> ascii_body_ok(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy allows a read at any alignment. Byte order does not matter, as the test treats the
      // eight bytes alike.
      std::memcpy(&w, s.data() + i, 8);
      // Eight plain printable bytes: none from 0x80 on, below 0x20, or 0x7F.
      const std::uint64_t del = w ^ (kOnes * 0x7F);
      // Each part sets a byte's top bit for one kind of byte. A line feed gives 0x0A - 0x20 =
      // 0xEA, and masking with ~0x0A leaves 0xE0, so the top bit is set; the letter 0x61 leaves 0.
      // A hit only means a closer look: the loop below then accepts the line feed. A borrow can
      // mark a neighbour, but only in a word that already has a hit.
      if (!((((w - kOnes * 0x20) & ~w) | w | ((del - kOnes) & ~del)) & kHigh)) {
        i += 8;
        continue;
      }
    }
    for (const std::size_t end = std::min(s.size(), i + 8); i < end; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) return std::nullopt;
      // A bad character fails the body whatever follows it.
      if (!body_char_ok(c)) return false;
    }
  }
  return true;
}

// The result points into s.variables and is valid only while the snippet lives unchanged.
const records::SnippetVariable* declared(const records::Snippet& s, const std::string& name) {
  for (const auto& v : s.variables)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace

bool is_host_placeholder(std::string_view n) noexcept {
  return n == "host.address" || n == "host.name" || n == "host.user" || n == "host.port";
}

bool is_placeholder_name(std::string_view n) noexcept { return is_host_placeholder(n) || records::text::is_identifier(n, 32); }

std::vector<Token> parse_placeholders(std::string_view body) {
  std::vector<Token> out;
  auto push_text = [&](std::string_view t) {
    // Text arrives one character at a time and is joined to the token before it, so two text
    // tokens never stand side by side.
    if (out.empty() || out.back().kind != Token::Kind::text) out.push_back({Token::Kind::text, {}, {}, {}, false});
    out.back().text += t;
  };
  std::size_t i = 0;
  while (i < body.size()) {
    // Tested before the plain braces; otherwise the backslash would become text and the braces
    // would open a placeholder.
    if (body.compare(i, 3, "\\{{") == 0) {
      out.push_back({Token::Kind::escape, {}, {}, {}, false});
      i += 3;
      continue;
    }
    if (body.compare(i, 2, "{{") == 0) {
      std::size_t close = body.find("}}", i + 2);
      if (close != std::string_view::npos) {
        std::string_view inner = body.substr(i + 2, close - i - 2);
        // The suffix goes first, then the split at the first '='. From "{{dir=a=b|q}}" come the
        // name "dir", the default "a=b" and quoted.
        bool quoted = inner.ends_with("|q");
        if (quoted) inner.remove_suffix(2);
        std::size_t eq = inner.find('=');
        std::string_view name = inner.substr(0, eq);
        if (is_placeholder_name(name)) {
          Token t{Token::Kind::placeholder, {}, std::string(name), {}, quoted};
          // "{{dir=}}" has an empty default, which is not the same as none: expansion accepts it,
          // where "{{dir}}" needs a value.
          if (eq != std::string_view::npos) t.inline_default = std::string(inner.substr(eq + 1));
          out.push_back(std::move(t));
          i = close + 2;
          continue;
        }
      }
    }
    // Moves on by one character only, so a later start is still found: in "{{{x}}" the first brace
    // is text and "{{x}}" is a placeholder.
    push_text(body.substr(i, 1));
    ++i;
  }
  return out;
}

Expected<void, VaultError> validate_snippet(const records::Snippet& s) {
  if (!records::text::is_valid_text(s.name, 1, 128)) return bad("name");
  if (s.body.empty() || s.body.size() > 65536) return bad("body");
  // An empty result means undecided, not bad: the body has non-ASCII bytes and takes the full
  // check. There char_count comes first, as all_chars relies on valid UTF-8.
  if (auto ascii = ascii_body_ok(s.body)) {
    if (!*ascii) return bad("body");
  } else if (!records::text::char_count(s.body) || !records::text::is_nfc(s.body) || !all_chars(s.body, body_char_ok)) {
    return bad("body");
  }
  if (s.description && !records::text::is_valid_text(*s.description, 0, 1024)) return bad("description");
  if (s.variables.size() > 32) return bad("variables");
  std::set<std::string> names;
  auto any_text = [](const std::optional<std::string>& t) { return !t || records::text::is_valid_text(*t, 0, records::text::kUnlimited); };
  for (const auto& v : s.variables) {
    if (!records::text::is_identifier(v.name, 32) || !names.insert(v.name).second) return bad("variables");
    if (!any_text(v.label) || !any_text(v.default_value)) return bad("variables");
    if (v.kind.type == records::VariableKind::Type::choice)
      for (const auto& c : v.kind.choices)
        if (!records::text::is_valid_text(c, 0, records::text::kUnlimited)) return bad("variables");
  }
  if (s.tag_ids.size() > 32 ||
      std::any_of(s.tag_ids.begin(), s.tag_ids.end(), [](const auto& e) { return !e.second; }))
    return bad("tag_ids");
  return records::validate_sort_key(s.sort_key);
}

std::vector<SnippetField> used_variables(const records::Snippet& s) {
  std::vector<SnippetField> out;
  std::set<std::string> listed;
  for (const auto& t : parse_placeholders(s.body)) {
    if (t.kind != Token::Kind::placeholder || is_host_placeholder(t.name)) continue;
    // The first use decides the inline default: "{{a=1}} {{a=2}}" gives one field with default 1.
    if (!listed.insert(t.name).second) continue;
    if (const auto* v = declared(s, t.name))
      out.push_back({t.name, v->label, v->default_value ? v->default_value : t.inline_default, v->kind});
    else
      out.push_back({t.name, std::nullopt, t.inline_default, records::VariableKind{}});
  }
  return out;
}

Expected<std::string, VaultError> expand_variables(const records::Snippet& s, const HostValues& host,
                                                        const std::map<std::string, std::string>& entered) {
  std::string out;
  for (const auto& t : parse_placeholders(s.body)) {
    if (t.kind == Token::Kind::text) { out += t.text; continue; }
    if (t.kind == Token::Kind::escape) { out += "{{"; continue; }
    std::optional<std::string> value;
    // Host names are matched before the entered values, so an entry called "host.name" has no
    // effect. A host without a user leaves value empty and can still use an inline default, as in
    // "{{host.user=root}}".
    if (t.name == "host.address") value = host.address;
    else if (t.name == "host.name") value = host.name;
    else if (t.name == "host.port") value = std::to_string(host.port);
    else if (t.name == "host.user") value = host.user;
    else if (auto e = entered.find(t.name); e != entered.end()) value = e->second;
    const records::SnippetVariable* v = is_host_placeholder(t.name) ? nullptr : declared(s, t.name);
    // An entered empty string is a value and keeps the defaults out. Of the defaults, the declared
    // one comes before the inline one.
    if (!value) value = v && v->default_value ? v->default_value : t.inline_default;
    if (!value) return bad("variables");
    // Runs after the defaults are filled in, so a default outside the choices is refused as well.
    if (v && v->kind.type == records::VariableKind::Type::choice &&
        std::find(v->kind.choices.begin(), v->kind.choices.end(), *value) == v->kind.choices.end())
      return bad("variables");
    if (!t.quoted) { out += *value; continue; }
    out += '\'';
    for (char c : *value) {
      // A single quote cannot stand inside a single-quoted shell word, so it closes the word, adds
      // an escaped quote and opens the word again: it's becomes 'it'\''s'.
      if (c == '\'') out += "'\\''";
      else out += c;
    }
    out += '\'';
  }
  return out;
}

}  // namespace korvane::vault::ops::snippets
