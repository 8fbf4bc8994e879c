/*
 * Converts text between the encoded forms found in control sequences and plain bytes, code points
 * or 24-bit colours. The functions share no state and work only on their arguments. The base64,
 * hex and colour parsers reject a malformed string as a whole with nullopt, while the UTF-8 and
 * percent decoders carry on past bad input. sanitize_utf8 re-encodes through append_utf8, and
 * percent_decode leaves its digit pairs to hex_decode.
 */
#include "term/vt/text_util.h"

#include <fmt/format.h>

namespace korvane::term::vt {

// The caller must keep i below t.size(), since the first byte is read without a bounds check.
uint32_t next_utf8(std::string_view t, size_t& i) {
  const auto b = uint8_t(t[i]);
  // The lead byte alone gives the length. Continuation bytes, C0, C1 and anything from F5 up start
  // no sequence and get 0.
  const int len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  if (len == 0 || i + size_t(len) > t.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
  // 0x0F, so cp goes from 0x2 to 0x82 to 0x20AC.
  uint32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    const auto c = uint8_t(t[i + size_t(k)]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded on its own
      // by a later call.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += size_t(len);
  return cp;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Each step decodes one character or one broken run, encodes it again and appends it only if it
// fits whole. Output can be longer than the input, because a single bad byte turns into the three
// bytes of U+FFFD.
std::string sanitize_utf8(std::string_view in, size_t limit) {
  std::string out;
  out.reserve(std::min(in.size(), limit));
  size_t i = 0;
  while (i < in.size()) {
    const auto b = uint8_t(in[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else {
      int need = 0;
      // These bounds hold for the second byte only. Raising lo for E0 and F0 shuts out overlong
      // forms; lowering hi shuts out surrogates after ED and values above U+10FFFF after F4.
      uint8_t lo = 0x80, hi = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
      else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
      else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
      size_t k = 1;
      bool ok = need > 0;
      for (int n = 0; n < need && ok; ++n, ++k) {
        if (i + k >= in.size()) { ok = false; break; }
        const auto c = uint8_t(in[i + k]);
        if (c < lo || c > hi) { ok = false; break; }
        cp = (cp << 6) | (c & 0x3F);
        lo = 0x80; hi = 0xBF;
      }
      // On failure k counts the lead byte and the continuation bytes accepted so far. They become
      // one U+FFFD and the offending byte is read again: E2 82 41 gives U+FFFD, then "A".
      if (ok) len = k;
      else { cp = 0xFFFD; len = std::max<size_t>(k, 1); if (need == 0) len = 1; }
    }
    std::string enc;
    append_utf8(enc, cp);
    // Stops at the first character that does not fit, even if a shorter one further on would.
    if (out.size() + enc.size() > limit) break;
    out += enc;
    i += len;
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // Padding counts only as the third or fourth character of the last group; elsewhere '='
      // falls through to val and is refused.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Refuses data after padding, as in "ab=c".
      if (pad) return std::nullopt;
      v[k] = val(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and a padded 0, so w is 0x4D6100;
    // with one pad the last byte is dropped, leaving "Ma".
    const uint32_t w = uint32_t(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(char(w >> 16));
    if (pad < 2) out.push_back(char((w >> 8) & 0xFF));
    if (pad < 1) out.push_back(char(w & 0xFF));
  }
  return out;
}

std::string base64_encode(std::string_view in) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t w = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += kAlpha[w >> 18];
    out += kAlpha[(w >> 12) & 63];
    out += kAlpha[(w >> 6) & 63];
    out += kAlpha[w & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=".
  if (i < in.size()) {
    uint32_t w = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) w |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlpha[w >> 18];
    out += kAlpha[(w >> 12) & 63];
    out += i + 1 < in.size() ? kAlpha[(w >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string hex_encode(std::string_view in) {
  std::string out;
  for (char c : in) out += fmt::format("{:02X}", uint8_t(c));
  return out;
}

std::optional<std::string> hex_decode(std::string_view in) {
  if (in.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < in.size(); i += 2) {
    const int a = val(in[i]), b = val(in[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(char(a * 16 + b));
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands: "%41%4" becomes "A%4".
    if (in[i] == '%' && i + 2 < in.size()) {
      if (auto h = hex_decode(in.substr(i + 1, 2))) {
        out += *h;
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::optional<uint32_t> parse_color_spec(std::string_view spec) {
  auto hexval = [](std::string_view h) -> std::optional<uint32_t> {
    if (h.empty() || h.size() > 4) return std::nullopt;
    uint32_t v = 0;
    for (char c : h) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + uint32_t(d);
    }
    // Scale to 8 bits.
    const uint32_t max = (1u << (4 * h.size())) - 1;
    // Rounds to the nearest 8-bit value, with the largest number of that digit count mapping to
    // 255. The single digit "8" gives (8 * 255 + 7) / 15 = 136, or 0x88. Four digits still fit in
    // 32 bits.
    return (v * 255 + max / 2) / max;
  };
  if (spec.starts_with("rgb:")) {
    spec.remove_prefix(4);
    const size_t a = spec.find('/');
    if (a == std::string_view::npos) return std::nullopt;
    const size_t b = spec.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    // A third slash ends up in the blue part, where hexval refuses it as a non-digit.
    auto r = hexval(spec.substr(0, a)), g = hexval(spec.substr(a + 1, b - a - 1)), bl = hexval(spec.substr(b + 1));
    if (!r || !g || !bl) return std::nullopt;
    return (*r << 16) | (*g << 8) | *bl;
  }
  if (spec.starts_with("#")) {
    spec.remove_prefix(1);
    if (spec.empty() || spec.size() % 3 || spec.size() > 12) return std::nullopt;
    const size_t n = spec.size() / 3;
    auto r = hexval(spec.substr(0, n)), g = hexval(spec.substr(n, n)), bl = hexval(spec.substr(2 * n, n));
    if (!r || !g || !bl) return std::nullopt;
    return (*r << 16) | (*g << 8) | *bl;
  }
  return std::nullopt;
}

std::string color_spec(uint32_t rgb) {
  const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // Multiplying by 257 repeats the byte, so 0xAB becomes abab, and parse_color_spec scales it back
  // to exactly 0xAB.
  return fmt::format("rgb:{:04x}/{:04x}/{:04x}", r * 257, g * 257, b * 257);
}

}  // namespace korvane::term::vt
