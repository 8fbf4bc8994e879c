/*
 * Writes and reads a name together with its bytes as compact JSON, the bytes spelled as a list of
 * decimal numbers. Writing appends to one string from a table of ready-made number texts. Reading
 * steps a lexer through the text by hand and accepts an object or a two-element list. The helpers
 * share the lexer's position, so on success each must leave it just past what it read.
 */
#include "vault/records/blob.h"

#include <array>
#include <unordered_set>

#include "vault/records/json/errors.h"
#include "vault/records/json/lexer.h"
#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using rd::fail;

// Decimal text of each byte value with its length: 7 is "7" with length 1, 255 is "255" with
// length 3. No entry needs more than three characters.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> len{};
  ByteTexts() {
    for (int i = 0; i < 256; ++i) {
      std::string s = std::to_string(i);
      len[i] = static_cast<std::uint8_t>(s.size());
      for (std::size_t k = 0; k < s.size(); ++k) text[i][k] = s[k];
    }
  }
};
const ByteTexts kByteTexts;

// 0: ends the scan, 1: digit or space, 2: comma.
struct ListClass {
  // Bytes the constructor does not list stay 0, so a minus sign, quote, letter or closing bracket
  // ends the scan.
  std::array<std::uint8_t, 256> of{};
  ListClass() {
    for (int c = '0'; c <= '9'; ++c) of[c] = 1;
    of[' '] = of['\n'] = of['\r'] = of['\t'] = 1;
    of[','] = 2;
  }
};
const ListClass kListClass;

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// Reads one element of "data" that the fast path did not take, for its
// failure text.
rd::Status slow_element(json::Lexer& lx, Bytes& out) {
  const auto v = TRY(lx.value(1));
  // 256 falls to the unsigned failure below, -1 to the integer one, and 1.5 or a text to the
  // wrong-type one.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) {
    out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    return rd::ok();
  }
  if (v.is_number_unsigned()) return fail(rd::invalid_value(rd::found_unsigned(v.get<std::uint64_t>()), "u8"));
  if (v.is_number_integer()) return fail(rd::invalid_value(rd::found_integer(v.get<std::int64_t>()), "u8"));
  return fail(rd::wrong_type(v, "u8"));
}

rd::Status read_data(json::Lexer& lx, Bytes& out) {
  out.clear();
  lx.skip_ws();
  if (lx.peek() != '[') {
    const auto v = TRY(lx.value(1));
    return fail(rd::wrong_type(v, "a sequence"));
  }
  lx.consume('[');
  lx.skip_ws();
  // The empty list has to be taken here, because the loop below expects an element at once and
  // again after each comma.
  if (lx.consume(']')) return rd::ok();
  const std::string_view t = lx.text();
  // Size the vector once from a quick scan of a plain list of digits, so
  // its growth neither copies nor leaves freed chunks resident.
  {
    std::size_t commas = 0, p = lx.pos();
    const auto* u = reinterpret_cast<const unsigned char*>(t.data());
    while (p < t.size()) {
      unsigned char k = kListClass.of[u[p]];
      if (k == 0) break;
      // The shift turns class 2 into 1 and class 1 into 0, so commas alone are counted. "1, 20,
      // 255]" has two commas and reserves three bytes. Since the commas are really in the text,
      // the reservation stays within the size of the input.
      commas += k >> 1;
      ++p;
    }
    if (p < t.size() && t[p] == ']') out.reserve(commas + 1);
  }
  while (true) {
    lx.skip_ws();
    // Fast path: one to three digits without a leading zero, value <= 255,
    // not followed by a fraction or exponent.
    std::size_t p = lx.pos();
    std::size_t q = p;
    unsigned value = 0;
    while (q < t.size() && q - p < 4 && t[q] >= '0' && t[q] <= '9') value = value * 10 + static_cast<unsigned>(t[q++] - '0');
    // Up to four digits are scanned so that 1000 is seen as too long and not taken as 100. "007"
    // and "1.5" are turned down too. The lexer has not moved yet, so slow_element reads the
    // element again from its start.
    bool fast = q > p && q - p <= 3 && value <= 255 && !(t[p] == '0' && q - p > 1) &&
                (q >= t.size() || (t[q] != '.' && t[q] != 'e' && t[q] != 'E' && !(t[q] >= '0' && t[q] <= '9')));
    if (fast) {
      out.push_back(static_cast<std::uint8_t>(value));
      lx.set_pos(q);
    } else if (auto r = slow_element(lx, out); !r) {
      return r;
    }
    lx.skip_ws();
    if (lx.consume(',')) continue;
    if (lx.consume(']')) return rd::ok();
    if (lx.at_end()) return fail(lx.error("EOF while parsing a list"));
    return fail(lx.error("expected `,` or `]`"));
  }
}

rd::Status read_name(json::Lexer& lx, std::string& out) {
  lx.skip_ws();
  if (lx.peek() != '"') {
    const auto v = TRY(lx.value(1));
    return fail(rd::wrong_type(v, "a borrowed string"));
  }
  bool escaped = false;
  TRY(lx.string(out, &escaped));
  // The name must be usable in place; a written escape means it is not.
  if (escaped) return fail(rd::invalid_type(rd::found_string(out), "a borrowed string"));
  return rd::ok();
}

}  // namespace

std::string Blob::serialize(std::string_view name, std::span<const std::uint8_t> content) {
  std::string out;
  // Four characters cover a three-digit byte and its comma, and 24 covers the 21 fixed characters.
  // Escapes in the name can exceed this, and the string then grows.
  out.reserve(name.size() + 24 + content.size() * 4);
  out += "{\"name\":";
  append_json_string(out, name);
  out += ",\"data\":[";
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (i) out.push_back(',');
    const auto b = content[i];
    out.append(kByteTexts.text[b].data(), kByteTexts.len[b]);
  }
  out += "]}";
  return out;
}

Read<Blob> Blob::deserialize(std::string_view body) {
  json::Lexer lx(body);
  Blob blob;
  lx.skip_ws();
  if (lx.peek() == '{') {
    lx.consume('{');
    bool have_name = false, have_data = false;
    std::unordered_set<std::string> seen;  // any number of keys: no scan per key
    lx.skip_ws();
    if (!lx.consume('}')) {
      std::string key;
      while (true) {
        lx.skip_ws();
        if (lx.peek() != '"') return fail(lx.at_end() ? lx.error("EOF while parsing an object") : lx.error("key must be a string"));
        TRY(lx.string(key));
        // Applies to ignored keys as well, and is checked before the value is read.
        if (!seen.insert(key).second) return fail(rd::duplicate_field(key));
        lx.skip_ws();
        if (!lx.consume(':')) return fail(lx.error("expected `:`"));
        if (key == "name") {
          TRY(read_name(lx, blob.name));
          have_name = true;
        } else if (key == "data") {
          TRY(read_data(lx, blob.data));
          have_data = true;
        } else {
          // The value of an unknown key is parsed and dropped, which moves the lexer on to the
          // next comma or brace.
          TRY(lx.value(1));
        }
        lx.skip_ws();
        if (lx.consume(',')) continue;
        if (lx.consume('}')) break;
        return fail(lx.at_end() ? lx.error("EOF while parsing an object") : lx.error("expected `,` or `}`"));
      }
    }
    if (!have_name) return fail(rd::missing_field("name"));
    if (!have_data) return fail(rd::missing_field("data"));
  } else if (lx.peek() == '[') {
    lx.consume('[');
    std::size_t count = 0;
    lx.skip_ws();
    if (!lx.consume(']')) {
      while (true) {
        if (count == 0) {
          TRY(read_name(lx, blob.name));
        } else if (count == 1) {
          TRY(read_data(lx, blob.data));
        } else {
          // Surplus elements are still read so that count gives the full length: ["a",[1],7] is
          // refused with a count of 3 after the loop.
          TRY(lx.value(1));
        }
        ++count;
        lx.skip_ws();
        if (lx.consume(',')) continue;
        if (lx.consume(']')) break;
        return fail(lx.at_end() ? lx.error("EOF while parsing a list") : lx.error("expected `,` or `]`"));
      }
    }
    if (count < 2) return fail(rd::invalid_length(count, "struct Blob with 2 elements"));
    if (count > 2) return fail(rd::invalid_length(count, "fewer elements in array"));
  } else {
    const auto v = TRY(lx.value());
    return fail(rd::wrong_type(v, "struct Blob"));
  }
  // Both forms end up here, and a failure discards a blob whose fields were already filled.
  TRY(lx.finish());
  return blob;
}

}  // namespace korvane::vault::records
