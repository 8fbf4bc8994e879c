/*
 * Compares and checks document values, maps container tags to kinds and names, and converts
 * between UTF-8 and code points. The check for storable values relies on the UTF-8 validator,
 * which is the strict decoder with its output thrown away. Counting and slicing look at lead bytes
 * alone, so they need text that is already valid.
 */
#include "vault/crdt/value.h"

#include <bit>
#include <cstring>

#include "vault/crdt/wire.h"

namespace korvane::vault::crdt {

// Tag 0 and tags from 7 up give Unknown; a caller that needs the original byte must keep it
// itself.
ContainerKind kind_from_tag(std::uint8_t tag) noexcept {
  if (tag >= 1 && tag <= 6) return static_cast<ContainerKind>(tag);
  return ContainerKind::Unknown;
}

std::string_view kind_name(ContainerKind kind) noexcept {
  switch (kind) {
    case ContainerKind::Map: return "Map";
    case ContainerKind::Text: return "Text";
    case ContainerKind::List: return "List";
    case ContainerKind::MovableList: return "MovableList";
    case ContainerKind::Tree: return "Tree";
    case ContainerKind::Counter: return "Counter";
    case ContainerKind::Unknown: break;
  }
  return "Unknown";
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.v.index() != b.v.index()) return false;
  // The types match by now, so b holds a double too. Lists and maps come back to this operator for
  // their elements, so nested doubles also compare by bits.
  if (auto* x = a.get_if<double>()) return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.get_if<double>());
  return a.v == b.v;
}

// Walks the value with its own stack instead of recursion, so deep nesting does not use up the
// call stack here.
bool storable(const Value& v) noexcept {
  struct Item { const Value* v; int depth; };
  std::vector<Item> stack{{&v, 0}};
  while (!stack.empty()) {
    // A copy, since pop_back destroys the item.
    auto [cur, d] = stack.back();
    stack.pop_back();
    if (cur->is<ContainerRef>()) return false;
    if (auto* s = cur->get_if<std::string>()) {
      if (!detail::utf8_valid(*s)) return false;
    } else if (auto* l = cur->get_if<List>()) {
      // A list at depth 127 passes and one at 128 fails, even when it is empty.
      if (d + 1 > kMaxValueDepth) return false;
      for (auto& e : *l) stack.push_back({&e, d + 1});
    } else if (auto* m = cur->get_if<ValueMap>()) {
      if (d + 1 > kMaxValueDepth) return false;
      for (auto& [k, e] : *m) {
        if (!detail::utf8_valid(k)) return false;
        stack.push_back({&e, d + 1});
      }
    }
  }
  return true;
}

namespace detail {

// Appends to out without clearing it, and on failure leaves there what was decoded before the bad
// sequence. For the bytes e2 82 ac, cp grows from 2 to 0x82 to 0x20ac.
bool utf8_decode(std::string_view s, std::u32string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    char32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if (c >= 0xc2 && c <= 0xdf) { cp = c & 0x1f; len = 2; }
    else if (c >= 0xe0 && c <= 0xef) { cp = c & 0x0f; len = 3; }
    else if (c >= 0xf0 && c <= 0xf4) { cp = c & 0x07; len = 4; }
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = p[i + k];
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Catches what the lead byte lets through: e0 80 80 yields 0, an overlong form, and ed a0 80
    // yields the surrogate 0xd800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    out.push_back(cp);
    i += len;
  }
  return true;
}

bool utf8_valid(std::string_view s) noexcept {
  // Fast path for ASCII, the common case of keys and record fields.
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return true;
  std::u32string tmp;
  return utf8_decode(s.substr(i), tmp);
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) out.push_back(static_cast<char>(c));
  else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

std::size_t utf8_count(std::string_view valid) noexcept {
  std::size_t n = 0;
  for (char c : valid)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

// A start past the end gives an empty string, and a length past the end is cut. Slicing aéb from 1
// for 1 finds lead bytes at 0, 1 and 3, so begin is 1 and end is 3.
std::string utf8_slice(std::string_view valid, std::size_t from, std::size_t n) {
  std::size_t i = 0, cp = 0, begin = valid.size(), end = valid.size();
  for (; i < valid.size(); ++i) {
    if ((static_cast<unsigned char>(valid[i]) & 0xc0) == 0x80) continue;
    if (cp == from) begin = i;
    if (cp == from + n) {
      end = i;
      break;
    }
    ++cp;
  }
  // Happens only when from + n wraps around.
  if (begin > end) return {};
  return std::string(valid.substr(begin, end - begin));
}

}  // namespace detail
}  // namespace korvane::vault::crdt
