/*
 * Turns the text tmux prints into typed values, giving nothing when a line does not have the
 * expected shape. A row is first cut into fields, by split_fields where backslash escapes apply or
 * by split_n where they do not, and the fields then go through strict number, id or text readers.
 * The functions share no state, so order matters only within one row: cut first, decode after.
 * window_row and block_numbers show the whole path.
 */
#include "mux/tmux/parser.h"

#include <charconv>

#include "common/text.h"
#include "mux/text.h"
#include "mux/tmux/layout.h"

namespace korvane::mux::tmux::parser {

std::optional<std::vector<std::string>> split_fields(std::string_view line, std::size_t n) {
  if (n == 0) return std::nullopt;
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      fields.back() += line[++i];
    } else if (c == ' ' && fields.size() < n) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() != n) return std::nullopt;
  return fields;
}

// The pieces are views into line, so the caller's buffer must outlive them.
std::optional<std::vector<std::string_view>> split_n(std::string_view line, std::size_t n) {
  if (n == 0) return std::nullopt;
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    out.push_back(line.substr(0, sp));
    line.remove_prefix(sp + 1);
  }
  out.push_back(line);
  return out;
}

namespace {

// Looks only at the three digits after i; the caller checks the backslash itself. A first digit
// above 3 is refused so that the value fits one byte: \377 is 255.
bool octal_at(std::string_view s, std::size_t i) {
  return i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
         s[i + 3] >= '0' && s[i + 3] <= '7';
}

// "\101" is 1 * 64 + 0 * 8 + 1 = 65, the letter A. Call it only after octal_at said yes, since it
// checks no bounds.
char octal_value(std::string_view s, std::size_t i) {
  return static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
}

template <class T>
std::optional<T> decimal(std::string_view f, bool allow_minus) {
  if (f.empty()) return std::nullopt;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (!(c >= '0' && c <= '9') && !(allow_minus && c == '-' && i == 0)) return std::nullopt;
  }
  T v{};
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  // An out-of-range number fails here, such as 65536 for 16 bits, and so does a lone "-", which
  // the digit loop lets through.
  if (ec != std::errc() || p != f.data() + f.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') { out += s[i]; continue; }
    // A doubled backslash is consumed as a pair further down, so "\\101" gives the text "\101" and
    // not "A".
    if (i + 3 < s.size() && octal_at(s, i)) {
      out += octal_value(s, i);
      i += 3;
      continue;
    }
    if (i + 1 < s.size()) {
      char m = 0;
      switch (s[i + 1]) {
        case '\\': m = '\\'; break;
        case 'a': m = 0x07; break;
        case 'b': m = 0x08; break;
        case 'f': m = 0x0C; break;
        case 'n': m = '\n'; break;
        case 'r': m = '\r'; break;
        case 's': m = ' '; break;
        case 't': m = '\t'; break;
        case 'v': m = 0x0B; break;
        default: break;
      }
      // Zero marks an unknown escape: the backslash is kept and the next byte is read on its own,
      // so "\q" stays as it is.
      if (m != 0) {
        out += m;
        ++i;
        continue;
      }
    }
    out += '\\';
  }
  return out;
}

std::pair<std::string, std::size_t> unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t stray = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && octal_at(s, i)) {
      out += octal_value(s, i);
      i += 3;
    } else {
      if (s[i] == '\\') ++stray;
      out += s[i];
    }
  }
  return {std::move(out), stray};
}

std::optional<std::uint64_t> number(std::string_view field) { return decimal<std::uint64_t>(field, false); }
std::optional<std::int32_t> signed32(std::string_view f) { return decimal<std::int32_t>(f, true); }
std::optional<std::uint32_t> unsigned32(std::string_view f) { return decimal<std::uint32_t>(f, false); }
std::optional<std::uint16_t> unsigned16(std::string_view f) { return decimal<std::uint16_t>(f, false); }

// Returns the field with its sigil; "@" alone fails because number refuses empty text.
std::optional<std::string> sigil_id(std::string_view field, char sigil) {
  if (field.empty() || field[0] != sigil || !number(field.substr(1))) return std::nullopt;
  return std::string(field);
}

std::optional<std::uint32_t> sigil_number(std::string_view field, char sigil) {
  if (field.empty() || field[0] != sigil) return std::nullopt;
  return unsigned32(field.substr(1));
}

// A fourth number fails too: for "1 2 3 4" split_n leaves "3 4" in the last piece, and a space is
// not a digit.
std::optional<std::array<std::uint64_t, 3>> block_numbers(std::string_view text) {
  auto parts = split_n(text, 3);
  if (!parts) return std::nullopt;
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = number((*parts)[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::string lossy_text(std::string_view bytes) { return text::to_valid_utf8(bytes); }

// Controls stay: where a name is drawn they are written visibly, so two
// names that differ only in them do not look alike.
std::string name_text(std::string_view field) { return cut_text(unescape(field), 256); }

std::optional<WindowRow> window_row(std::string_view line) {
  auto f = split_fields(line, 8);
  if (!f) return std::nullopt;
  auto& v = *f;
  WindowRow row;
  auto id = sigil_id(v[0], '@');
  auto index = unsigned32(v[1]);
  if (!id || !index) return std::nullopt;
  row.id = *id;
  row.index = *index;
  row.active = v[2] == "1";
  row.zoomed = v[3] == "1" || v[6].find('Z') != std::string::npos;
  // A layout that is not UTF-8 or does not parse leaves the default one; the row itself is still
  // returned.
  if (text::is_valid_utf8(v[5])) {
    if (auto layout = layout::parse(v[5])) row.layout = std::move(*layout);
  }
  row.flags = lossy_text(v[6]);
  row.name = name_text(v[7]);
  return row;
}

}  // namespace korvane::mux::tmux::parser

namespace korvane::mux::tmux::control {

std::optional<Version> parse_version(std::string_view t) {
  if (t.size() > 4 && t.starts_with("next-")) t.remove_prefix(5);
  const auto dot = t.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view major = t.substr(0, dot);
  if (major.starts_with('+')) major.remove_prefix(1);
  auto ma = parser::unsigned32(major);
  if (!ma) return std::nullopt;
  std::string_view rest = t.substr(dot + 1);
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  auto mi = parser::unsigned32(rest.substr(0, n));
  if (!mi) return std::nullopt;
  rest.remove_prefix(n);
  // The letter is dropped, so 3.3 and 3.3a compare equal, while "3.2rc" fails with two characters
  // left.
  if (!(rest.empty() || (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z'))) return std::nullopt;
  return Version{*ma, *mi};
}

}  // namespace korvane::mux::tmux::control
