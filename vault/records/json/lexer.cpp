/*
 * Reads JSON text in one forward pass and builds a value tree by recursive descent. The position
 * in the text is the shared state: a token function expects it at the token's first byte and
 * leaves it just past the last one, so whitespace is skipped between tokens. The first byte of a
 * value picks the function that reads it, and containers call back for their members one level
 * deeper. The first failure ends the read. A whole document needs the closing check after its
 * value, because reading a value stops right behind it.
 */
#include "vault/records/json/lexer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "vault/records/json/errors.h"

namespace korvane::vault::records::json {
namespace {

// Reads four hex digits from `at` and gives 0 to 0xFFFF, or -1 when the text ends early or a
// character is no hex digit. Moving the position is left to the caller.
int hex4(std::string_view t, std::size_t at) {
  if (at + 4 > t.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = t[i];
    int d = (c >= '0' && c <= '9') ? c - '0'
          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
          : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// Each continuation byte takes six bits and the lead byte the rest, so U+20AC becomes E2 82 AC.
// Surrogates are not checked here; the string reader pairs or refuses them before calling.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence starting at t[i], or 0.
std::size_t utf8_length(std::string_view t, std::size_t i) {
  // Past the end a byte reads as 0, which is no continuation byte, so a sequence cut off by the
  // end of the text yields length 0.
  auto b = [&](std::size_t k) -> unsigned { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
  auto cont = [&](std::size_t k) { unsigned c = b(k); return c >= 0x80 && c <= 0xBF; };
  unsigned c = b(i);
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0, a second byte below A0 would be an overlong form. After ED, one above 9F would
    // encode a surrogate: ED A0 80 stands for U+D800.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    unsigned c1 = b(i + 1);
    return (c1 >= lo && c1 <= hi && cont(i + 2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs at least 90 to avoid an overlong form, and F4 stops at 8F because F4 8F BF BF is
    // U+10FFFF, the last code point.
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    unsigned c1 = b(i + 1);
    return (c1 >= lo && c1 <= hi && cont(i + 2) && cont(i + 3)) ? 4 : 0;
  }
  return 0;
}

// The keys of one object, for the duplicate check. The members' own lookup is
// a linear scan, which made a large object quadratic to read; past a few
// members the keys go into a hash set instead.
class KeySet {
public:
  // False when `key` is already one of `members`.
  template <class Members>
  bool add(const Members& members, const std::string& key) {
    if (members.size() < kLinear) {
      for (const auto& m : members)
        if (m.first == key) return false;
      return true;
    }
    // The index is empty on the first call with 16 members, so those are copied in; from then on
    // the insert below adds each new key. This works only if the caller uses one set per object
    // and appends every accepted key to `members`.
    if (index_.empty())
      for (const auto& m : members) index_.insert(m.first);
    return index_.insert(key).second;
  }

private:
  static constexpr std::size_t kLinear = 16;
  std::unordered_set<std::string> index_;
};

// An object's members as they are read. The object's own members have a
// const key, so growing their vector copies every member read so far, whole
// subtrees with it (a file's top level would be copied entire); these move.
using ReadMembers = std::vector<std::pair<std::string, Value>>;

Value object_of(ReadMembers& read) {
  Value out = Value::object();
  auto& members = out.get_ref<Value::object_t&>();
  members.reserve(read.size());
  for (auto& [k, v] : read) members.emplace_back(std::move(k), std::move(v));  // checked: no scan again
  return out;
}

}  // namespace

ReadError Lexer::error_at(std::size_t at, std::string_view what) const {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
    if (text_[i] == '\n') { ++line; column = 0; } else { ++column; }
  }
  return {fmt::format("{} at line {} column {}", what, line, column)};
}

ReadError Lexer::error(std::string_view what) const { return error_at(pos_, what); }

// The bytes a run of plain string text stops at: the quote, the escape,
// control characters and the start of a many-byte character.
constexpr auto kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 256; ++c) stop[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return stop;
}();

// Whether any of eight bytes stops a run: a byte below 0x20 or from 0x80
// on, or a quote or backslash (each test exact for "any byte").
bool word_stops(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto any_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // Each term leaves a high bit where a byte matches. Subtracting 0x20 borrows from a byte below
  // it, `w` itself marks bytes from 0x80 on, and the XOR turns a quote or backslash into a zero
  // byte. A borrow can also mark the byte above a real match, so the result tells whether a stop
  // exists but not where.
  return (((w - kOnes * 0x20) & ~w) | w | any_zero(w ^ (kOnes * '"')) | any_zero(w ^ (kOnes * '\\'))) & kHigh;
}

Read<void> Lexer::string(std::string& out, bool* escaped) {
  out.clear();
  if (escaped) *escaped = false;
  if (!consume('"')) return std::unexpected(error("expected a string"));
  while (true) {
    std::size_t start = pos_;
    const std::size_t n = text_.size();
    // Long texts (snippet bodies) eight bytes at a time, then byte by byte.
    for (std::uint64_t w; pos_ + 8 <= n; pos_ += 8) {
      // memcpy allows a read at any alignment. Byte order does not matter, since the test only
      // asks whether a stop exists; the byte loop below then finds it.
      std::memcpy(&w, text_.data() + pos_, 8);
      if (word_stops(w)) break;
    }
    while (pos_ < n && !kStringStop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    out.append(text_.data() + start, pos_ - start);
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') { ++pos_; return {}; }
    if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      std::size_t n = utf8_length(text_, pos_);
      if (n == 0) return std::unexpected(error("invalid unicode code point"));
      out.append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // backslash
    if (escaped) *escaped = true;
    ++pos_;
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        int u = hex4(text_, pos_);
        if (u < 0) return std::unexpected(error("invalid escape"));
        pos_ += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(u);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return std::unexpected(error("unexpected end of hex escape"));
          // `pos_` stands on the second backslash, so the digits begin two further on. A -1 for
          // bad digits is below 0xDC00 and ends in the same error.
          int lo = hex4(text_, pos_ + 2);
          if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          pos_ += 6;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
        }
        put_utf8(out, cp);
        break;
      }
      // The character was already consumed, so the error points one back.
      default: return std::unexpected(error_at(pos_ - 1, "invalid escape"));
    }
  }
}

Read<Value> Lexer::literal(std::string_view word, Value v) {
  // Only the word itself is compared. "trueish" passes here with "ish" left over, which the
  // enclosing container or finish() then refuses.
  if (text_.substr(pos_, word.size()) != word) return std::unexpected(error("expected value"));
  pos_ += word.size();
  return v;
}

Read<Value> Lexer::number() {
  std::size_t start = pos_;
  bool negative = consume('-');
  auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (!digit()) return std::unexpected(error("invalid number"));
  // A leading zero must be the whole integer part: "0.5" is read, "01" is refused.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit()) return std::unexpected(error("invalid number"));
  } else {
    while (digit()) ++pos_;
  }
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    if (!digit()) return std::unexpected(error("invalid number"));
    while (digit()) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!digit()) return std::unexpected(error("invalid number"));
    while (digit()) ++pos_;
  }
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  // Without a point or exponent, an integer is tried first, signed only when there is a minus.
  // 18446744073709551615 stays an unsigned integer; one more no longer fits and goes on to the
  // double below.
  if (!is_float) {
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) return Value(v);
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) return Value(v);
    }
    // Too wide for an integer: it stays a number, as floating point.
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal magnitude of the text.
    long magnitude = 0;
    bool seen_point = false, seen_digit = false;
    long before_point = 0, leading_zeros_after_point = 0;
    const char* p = b + (negative ? 1 : 0);
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') { seen_point = true; continue; }
      if (!seen_digit && *p == '0') {
        if (seen_point) ++leading_zeros_after_point;
        continue;
      }
      if (!seen_point) ++before_point;
      seen_digit = true;
    }
    // The magnitude is the power of ten just above the digits, leaving the exponent aside: 123.4
    // gives 3 and 0.001 gives -2.
    magnitude = seen_digit ? (before_point > 0 ? before_point : -leading_zeros_after_point) : -1;
    // The exponent saturates: its text may hold any number of digits.
    long exponent = 0;
    if (p < e) {
      const char* q = p + 1;
      bool negative_exponent = false;
      if (q < e && (*q == '+' || *q == '-')) negative_exponent = *q++ == '-';
      constexpr unsigned long kCap = 1UL << 40;
      unsigned long digits = 0;
      auto er = std::from_chars(q, e, digits);
      // from_chars leaves `digits` at 0 when the text overflows, so the result code has to be
      // tested as well as the value.
      if (er.ec == std::errc::result_out_of_range || digits > kCap) digits = kCap;
      exponent = negative_exponent ? -static_cast<long>(digits) : static_cast<long>(digits);
    }
    // A number out of range lies far from 1 on either side, so the sign is enough. 1e400 gives 1 +
    // 400 and is refused; 1e-400 gives 1 - 400 and is read as zero with its sign kept.
    if (magnitude + exponent > 0) return std::unexpected(error_at(start, "number out of range"));
    return Value(negative ? -0.0 : 0.0);
  }
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d))
    return std::unexpected(error_at(start, "number out of range"));
  return Value(d);
}

Read<Value> Lexer::array(int depth, std::vector<std::string_view>* spans) {
  // The outermost container has depth 0 by default, so 128 nested levels are read and the next is
  // refused. This bounds the recursion and with it the stack.
  if (depth >= kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  ++pos_;  // '['
  Value out = Value::array();
  skip_ws();
  if (consume(']')) return out;
  while (true) {
    skip_ws();
    // Taken after the whitespace, so a span covers just the value's own text. Spans are views into
    // the lexer's text and are valid only while that text lives. The nested call gets no `spans`,
    // which keeps deeper members out of the list.
    std::size_t start = pos_;
    auto v = TRY(value(depth + 1));
    if (spans) spans->push_back(text_.substr(start, pos_ - start));
    out.get_ref<Value::array_t&>().push_back(std::move(v));
    skip_ws();
    // After a comma a value must follow, so "[1,]" fails on the bracket with "expected value".
    if (consume(',')) continue;
    if (consume(']')) return out;
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    return std::unexpected(error("expected `,` or `]`"));
  }
}

Read<Value> Lexer::object(int depth, std::vector<std::string_view>* spans) {
  if (depth >= kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  ++pos_;  // '{'
  skip_ws();
  if (consume('}')) return Value::object();
  ReadMembers members;
  std::string key;
  KeySet keys;
  while (true) {
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (peek() != '"') return std::unexpected(error("key must be a string"));
    TRY(string(key));
    skip_ws();
    if (!consume(':')) return std::unexpected(error("expected `:`"));
    skip_ws();
    std::size_t start = pos_;
    auto v = TRY(value(depth + 1));
    // This runs after the value is read, so an error inside a repeated key's value is reported
    // first. It has to come before `key` is moved into `members`.
    if (!keys.add(members, key)) return std::unexpected(rd::duplicate_field(key));
    if (spans) spans->push_back(text_.substr(start, pos_ - start));
    members.emplace_back(std::move(key), std::move(v));
    key.clear();
    skip_ws();
    if (consume(',')) continue;
    if (consume('}')) return object_of(members);
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    return std::unexpected(error("expected `,` or `}`"));
  }
}

Read<Value> Lexer::value(int depth, std::vector<std::string_view>* spans) {
  skip_ws();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  switch (text_[pos_]) {
    case '{': return object(depth, spans);
    case '[': return array(depth, spans);
    case '"': {
      std::string s;
      TRY(string(s));
      return Value(std::move(s));
    }
    case 't': return literal("true", Value(true));
    case 'f': return literal("false", Value(false));
    case 'n': return literal("null", Value(nullptr));
    default:
      if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return number();
      return std::unexpected(error("expected value"));
  }
}

Read<void> Lexer::finish() {
  skip_ws();
  if (!at_end()) return std::unexpected(error("trailing characters"));
  return {};
}

}  // namespace korvane::vault::records::json
