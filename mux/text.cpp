/*
 * Prepares text for display, for pasting and for command lines. The three text functions make
 * their input valid UTF-8 before walking it by code points, so a limit falls between characters;
 * they differ in what they drop and in whether they count code points or bytes. The word reader
 * and the path check work on single bytes instead.
 */
#include "mux/text.h"

#include "common/text.h"

namespace korvane::mux {
namespace {

bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void erase_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  if (max_chars == 0) return out;
  const std::string valid = text::to_valid_utf8(text);
  // Counts kept characters only, so dropped ones use up no room: with max_chars 2, "a", BEL, "b",
  // "c" gives "ab".
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < valid.size() && kept < max_chars;) {
    const std::size_t start = pos;
    const auto c = text::decode_utf8(valid, pos);
    if (!c) break;  // cannot happen on valid text
    if (dropped(*c)) continue;
    out.append(valid, start, pos - start);
    ++kept;
  }
  return out;
}

std::string cut_text(std::string_view text, std::size_t max_chars) {
  std::string valid = text::to_valid_utf8(text);
  std::size_t pos = 0;
  for (std::size_t kept = 0; pos < valid.size() && kept < max_chars; ++kept)
    if (!text::decode_utf8(valid, pos)) break;
  valid.resize(std::min(pos, valid.size()));
  return valid;
}

std::string paste_text(std::string_view text, bool keep_line_breaks) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      s += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      s += text[i];
    }
  }
  // The markers go while their ESC is still there. The filter below drops just the ESC, which
  // would leave "[201~" in the pasted text.
  erase_all(s, "\x1b[201~");
  erase_all(s, "\x1b[200~");
  const std::string valid = text::to_valid_utf8(s);
  std::string out;
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const auto c = text::decode_utf8(valid, pos);
    if (!c) break;
    std::string_view piece(valid.data() + start, pos - start);
    if (*c == '\n' && !keep_line_breaks) piece = " ";
    else if (*c != '\t' && *c != '\n' && (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F))) continue;
    // Ends at the first piece that does not fit: with 16383 bytes held, a two-byte character stops
    // the text even if a one-byte one follows.
    if (out.size() + piece.size() > 0x4000) break;
    out += piece;
  }
  return out;
}

std::optional<std::pair<std::string, bool>> next_escaped_word(std::string_view& chars) {
  std::string word;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char c = chars[i];
    if (c == '\\') {
      // `chars` is left as it was, since it is advanced only together with a returned word.
      if (i + 1 >= chars.size()) return std::nullopt;
      word += chars[i + 1];
      i += 2;
    } else if (c == ' ') {
      chars.remove_prefix(i + 1);
      return std::pair{std::move(word), true};
    } else {
      word += c;
      ++i;
    }
  }
  chars.remove_prefix(chars.size());
  return std::pair{std::move(word), false};
}

bool is_safe_path(std::string_view path) noexcept {
  if (path.empty() || path.front() != '/') return false;
  // Spaces, quotes, "$" and bytes above 0x7F all fail, so an accepted path stays one word in a
  // shell command without quoting.
  for (const unsigned char c : path) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '/' || c == '@' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace korvane::mux
