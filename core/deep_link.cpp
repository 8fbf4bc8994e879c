#include "core/deep_link.h"

#include <vector>

#include "common/record_id.h"
#include "common/text.h"

namespace korvane::deep_link {
namespace {

constexpr std::string_view kScheme = "korvane://";

std::unexpected<CodedError> invalid() { return fail_core(ErrorCode::invalid_input); }

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wider than the set encode_segment leaves bare: "!" may come in raw but goes out as "%21".
// Separators such as "/", "?", "&" and "=" are refused raw, and so are spaces and bytes above
// 0x7F.
bool allowed_raw(unsigned char c) {
  if (is_alnum(c)) return true;
  switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case ':': case ';': case '@': case '_': case '~':
      return true;
    default:
      return false;
  }
}

// Empty pieces are kept: "" gives one empty piece and "host/x/" gives three, so a trailing slash
// changes the segment count that route checks. The views point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    auto at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, at - pos));
    pos = at + 1;
  }
}

// The caller shares one flag between calls, so the first value present gets "?" and later ones
// "&". The name is written unescaped.
void append_pair(std::string& out, bool& first, std::string_view name, const std::optional<std::string>& v) {
  if (!v) return;
  out.push_back(first ? '?' : '&');
  first = false;
  out.append(name).append("=").append(encode_segment(*v));
}

// Reads the pairs of a query into the named slots; each name at most once.
struct Slot {
  std::string_view name;
  std::optional<std::string>* value;
};
// An empty query splits into one empty piece without "=", so a bare "?" fails. On failure, slots
// read earlier stay filled.
Result<void> read_query(std::string_view query, std::initializer_list<Slot> slots) {
  for (auto piece : split(query, '&')) {
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) return invalid();
    auto name = piece.substr(0, eq);
    const Slot* slot = nullptr;
    for (const auto& s : slots)
      if (s.name == name) slot = &s;
    // has_value catches repeats, even after an empty value as in "pane=&pane=a", so slots must
    // start out empty.
    if (!slot || slot->value->has_value()) return invalid();
    *slot->value = TRY(decode_segment(piece.substr(eq + 1)));
  }
  return {};
}

Result<DeepLink> route(const std::vector<std::string_view>& seg, std::optional<std::string_view> query) {
  auto decoded = [](std::string_view s) { return decode_segment(s); };
  if (seg.size() == 2) {
    // Of the two-piece links only session/v1 takes a query; the others are refused even with an
    // empty one.
    const bool takes_query = seg[0] == "session" && seg[1] == "v1";
    if (!takes_query && query) return invalid();
    if (seg[0] == "terminal") {
      auto id = decoded(seg[1]);
      if (!id) return invalid();
      return TerminalLink{std::move(*id)};
    }
    if (seg[0] == "transfer") {
      auto id = decoded(seg[1]);
      if (!id) return invalid();
      return TransferLink{std::move(*id)};
    }
    if (seg[0] == "host") {
      auto id = parse_host_id(seg[1]);
      if (!id) return invalid();
      return HostLink{std::move(*id)};
    }
    if (seg[0] == "settings" && seg[1] == "sync") return SyncSettingsLink{};
    if (takes_query) {
      if (!query) return invalid();
      std::optional<std::string> host, key, window, pane, request;
      if (!read_query(*query, {{"host", &host}, {"key", &key}, {"window", &window}, {"pane", &pane},
                               {"request", &request}}))
        return invalid();
      if (!host || !key) return invalid();
      // read_query has already decoded the host; parse_host_id would decode it a second time.
      if (!RecordId::parse(*host)) return invalid();
      return SessionLink{std::move(window), std::move(pane), std::move(request), std::move(*host), std::move(*key)};
    }
    return invalid();
  }
  if (seg.size() == 4 && seg[0] == "session") {
    auto host = parse_host_id(seg[1]);
    auto first = decoded(seg[2]);
    auto second = decoded(seg[3]);
    if (!host || !first || !second) return invalid();
    SessionPathLink l{std::move(*host), std::move(*first), std::move(*second), {}, {}};
    if (query && !read_query(*query, {{"window", &l.window}, {"pane", &l.pane}})) return invalid();
    return l;
  }
  return invalid();
}

}  // namespace

std::string encode_segment(std::string_view t) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(t.size());
  for (unsigned char c : t) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // c is unsigned, so both indexes stay within 0 to 15; "é" in UTF-8 becomes "%C3%A9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Unescapes first and checks the characters afterwards, because an escape such as "%0A" can bring
// in what the raw bytes did not show. An empty segment gives an empty string.
Result<std::string> decode_segment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // The "%" and two digits must remain, otherwise the reads below would run past the end of
      // the view.
      if (s.size() - i < 3) return invalid();
      const int h = hex_digit(static_cast<unsigned char>(s[i + 1]));
      const int l = hex_digit(static_cast<unsigned char>(s[i + 2]));
      if (h < 0 || l < 0) return invalid();
      // "%2F" gives 2 << 4 | 15 = 47, the byte "/".
      out.push_back(static_cast<char>(h << 4 | l));
      i += 2;
    } else if (allowed_raw(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      return invalid();
    }
  }
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < out.size();) {
    auto cp = text::decode_utf8(out, pos);
    // decode_utf8 moves pos on, which is what ends this loop. Control characters are refused:
    // below 0x20, and 0x7F to 0x9F.
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return invalid();
    // Counts code points, not bytes: 256 pass and the 257th fails.
    if (++chars > kMaxPartChars) return invalid();
  }
  return out;
}

Result<std::string> parse_host_id(std::string_view segment) {
  auto d = TRY(decode_segment(segment));
  if (!RecordId::parse(d)) return invalid();
  return d;
}

std::string format(const DeepLink& link) {
  std::string out(kScheme);
  std::visit(
      [&](const auto& l) {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, SessionPathLink>) {
          out.append("session/").append(encode_segment(l.host)).append("/").append(encode_segment(l.first));
          out.append("/").append(encode_segment(l.second));
          bool first = true;
          append_pair(out, first, "window", l.window);
          append_pair(out, first, "pane", l.pane);
        } else if constexpr (std::is_same_v<T, TerminalLink>) {
          out.append("terminal/").append(encode_segment(l.id));
        } else if constexpr (std::is_same_v<T, HostLink>) {
          out.append("host/").append(encode_segment(l.id));
        } else if constexpr (std::is_same_v<T, TransferLink>) {
          out.append("transfer/").append(encode_segment(l.id));
        } else if constexpr (std::is_same_v<T, SyncSettingsLink>) {
          out.append("settings/sync");
        } else {
          out.append("session/v1?host=").append(encode_segment(l.host)).append("&key=").append(encode_segment(l.key));
          // The host has already used the "?", so each pair here starts with "&".
          bool first = false;
          append_pair(out, first, "window", l.window);
          append_pair(out, first, "pane", l.pane);
          append_pair(out, first, "request", l.request);
        }
      },
      link);
  return out;
}

Result<ParsedLink> parse(std::string_view text) {
  // The lower bound keeps text[i] in range in the loop below.
  if (text.size() < kScheme.size() || text.size() > kMaxLinkBytes) return invalid();
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    // Only letters are folded, "K" 0x4B to "k" 0x6B; the path stays case-sensitive.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (c != kScheme[i]) return invalid();
  }
  if (text.find('#') != std::string_view::npos) return invalid();
  auto rest = text.substr(kScheme.size());
  std::optional<std::string_view> query;
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  ParsedLink out{TRY(route(split(rest, '/'), query)), {}};
  out.text = format(out.link);
  // Escaping can make the canonical text longer than the link that came in
  // ("!" becomes "%21"); such a text could not be parsed or forwarded again.
  if (out.text.size() > kMaxLinkBytes) return invalid();
  return out;
}

Result<ParsedLink> parse_url(std::string_view text) { return parse(text); }

}  // namespace korvane::deep_link
