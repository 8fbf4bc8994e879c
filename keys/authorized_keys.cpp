/*
 * Edits authorized_keys text in memory, line by line, and returns a new string instead of changing
 * its input. Adding, removing and searching rest on line_matches, so they agree on which lines
 * carry a key. The text is checked for size and NUL bytes before any line is looked at.
 */
#include "keys/authorized_keys.h"

#include "keys/text_util.h"

namespace korvane::keys::authorized_keys {

namespace {

Expected<void, EditError> check(std::string_view text) {
  if (text.size() > max_size) return std::unexpected(EditError::too_large);
  if (text.find('\0') != std::string_view::npos) return std::unexpected(EditError::invalid);
  return {};
}

// Skips an options field: up to the first white space outside double quotes
// (a backslash escapes a quote inside them).
std::string_view skip_options(std::string_view s) {
  // In command="echo \"a b\"" ssh-ed25519 ... the escaped quotes do not end the quoted part, so
  // the scan stops at the space before the key type. An unclosed quote runs to the end and leaves
  // nothing.
  bool quoted = false;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (quoted && c == '\\' && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    else if (!quoted && is_space(c)) break;
  }
  return trim(s.substr(i));
}

// Each piece keeps its line feed, so joining the pieces gives back the text byte for byte:
// "a\n\nb" yields "a\n", "\n" and "b".
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    f(text.substr(start, end - start));
    start = end;
  }
}

}  // namespace

bool line_matches(std::string_view line, const PublicKey& key) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() == '#') return false;
  // The line is first read as a bare key; only when that gives no match is the first field skipped
  // as options.
  if (auto k = parse_public_key_line(t); k && k->key == key) return true;
  auto rest = skip_options(t);
  if (rest.empty() || rest.size() == t.size()) return false;
  auto k = parse_public_key_line(rest);
  return k && k->key == key;
}

Expected<bool, EditError> contains_key(std::string_view text, const PublicKey& key) {
  TRY(check(text));
  bool found = false;
  for_each_line(text, [&](std::string_view l) { found = found || line_matches(l, key); });
  return found;
}

Expected<std::string, EditError> remove_key(std::string_view text, const PublicKey& key) {
  TRY(check(text));
  std::string out;
  bool removed = false;
  // Lines that do not match, comments and blank ones included, are copied unchanged. Removing the
  // only line gives an empty string, which is a success.
  for_each_line(text, [&](std::string_view l) {
    if (line_matches(l, key)) removed = true;
    else out += l;
  });
  if (!removed) return std::unexpected(EditError::unchanged);
  return out;
}

Expected<std::string, EditError> add_key(std::string_view text, const PublicKey& key, std::string_view comment) {
  auto has = TRY(contains_key(text, key));
  if (has) return std::unexpected(EditError::unchanged);
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += format_public_key_line(key, comment);
  out += '\n';
  // The input passed the limit already, but the new line can push the result over it.
  if (out.size() > max_size) return std::unexpected(EditError::too_large);
  return out;
}

}  // namespace korvane::keys::authorized_keys
