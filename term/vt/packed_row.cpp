/*
 * Packs a row of cells into a short byte string and restores it. The string is a cell count
 * followed by tokens, and a style token appears only where the style changes, so writer and reader
 * must start from the same default style and change it in step. Reading does no bounds checks:
 * unpack_cells() needs bytes that pack_cells() wrote and room for the stored number of cells.
 */
#include "term/vt/packed_row.h"

#include <cstring>

namespace korvane::term::vt {
namespace {

// Tokens: a byte below 0x80 is a cell holding that ASCII code point in the
// current style with no other flags.
constexpr uint8_t kCodePoint = 0x80;  // varint code point, no other flags
constexpr uint8_t kWidePair = 0x81;   // varint code point: a wide head and its plain tail
constexpr uint8_t kFull = 0x82;       // flags byte, varint code point, count byte, varint extras
constexpr uint8_t kStyle = 0xF8;      // mask byte, then the fields it names

// Bits of the mask byte. The fields follow the mask in this order, in put_style() and
// unpack_cells() alike.
enum : uint8_t { kFg = 1, kBg = 2, kUl = 4, kAttrs = 8, kLink = 16, kSem = 32 };

// The style the reader has at this point of the string. Its defaults must equal those of a new
// Cell, which is where unpack_cells() starts.
struct Style {
  Color fg = kDefaultColor, bg = kDefaultColor, ul = kDefaultColor;
  uint16_t attrs = 0, link = 0;
  uint8_t sem = 0;
};

// A cell with just a background colour counts as written, so coloured blanks at the end of a row
// survive.
bool never_written(const Cell& c) {
  return c.cp == 0 && c.fg == 0 && c.bg == 0 && c.ul == 0 && c.attrs == 0 && c.link == 0 && c.flags == 0 &&
         c.extra == 0;
}

// The semantic bits sit in the cell's flags but are treated as part of the style.
bool same(const Style& s, const Cell& c) {
  return s.fg == c.fg && s.bg == c.bg && s.ul == c.ul && s.attrs == c.attrs && s.link == c.link &&
         s.sem == (c.flags & kSemanticMask);
}

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
// 0x02.
void put_varint(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

uint32_t get_varint(const uint8_t*& p) {
  uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= uint32_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
}

// Copied with memcpy because fields in the string are not aligned. The byte order is that of the
// machine.
template <class T> void put_raw(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof v);
  std::memcpy(out.data() + at, &v, sizeof v);
}

template <class T> T get_raw(const uint8_t*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

void put_style(std::vector<uint8_t>& out, Style& s, const Cell& c) {
  uint8_t mask = 0;
  if (s.fg != c.fg) mask |= kFg;
  if (s.bg != c.bg) mask |= kBg;
  if (s.ul != c.ul) mask |= kUl;
  if (s.attrs != c.attrs) mask |= kAttrs;
  if (s.link != c.link) mask |= kLink;
  if (s.sem != (c.flags & kSemanticMask)) mask |= kSem;
  out.push_back(kStyle);
  out.push_back(mask);
  if (mask & kFg) put_raw(out, c.fg);
  if (mask & kBg) put_raw(out, c.bg);
  if (mask & kUl) put_raw(out, c.ul);
  if (mask & kAttrs) put_raw(out, c.attrs);
  if (mask & kLink) put_raw(out, c.link);
  if (mask & kSem) out.push_back(uint8_t(c.flags & kSemanticMask));
  // Keeps the writer's style equal to the reader's, which the next same() depends on.
  s = Style{c.fg, c.bg, c.ul, c.attrs, c.link, uint8_t(c.flags & kSemanticMask)};
}

}  // namespace

uint32_t pack_cells(const Cell* cells, int cols, const std::vector<uint32_t>& extras, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(size_t(cols) * 2 + 8);
  // Unwritten cells at the end are not stored. A row of 80 holding just "ls" in the default style
  // takes 3 bytes: the count 2 and two characters.
  int n = cols;
  while (n > 0 && never_written(cells[n - 1])) --n;
  put_varint(out, uint32_t(n));
  Style s;
  uint32_t n_extras = 0;
  for (int x = 0; x < n; ++x) {
    const Cell& c = cells[x];
    if (!same(s, c)) put_style(out, s, c);
    const uint8_t rest = uint8_t(c.flags & ~kSemanticMask);
    if (rest == 0 && c.extra == 0) {
      if (c.cp < 0x80) {
        out.push_back(uint8_t(c.cp));
      } else {
        out.push_back(kCodePoint);
        put_varint(out, c.cp);
      }
      continue;
    }
    // The short form needs a plain tail in the same style inside the stored part. Any other wide
    // cell takes the full form, and its tail is then packed by itself.
    if (rest == kWide && c.extra == 0 && x + 1 < n) {
      const Cell& t = cells[x + 1];
      if (t.cp == 0 && t.extra == 0 && same(s, t) && (t.flags & ~kSemanticMask) == kWideTail) {
        out.push_back(kWidePair);
        put_varint(out, c.cp);
        ++x;
        continue;
      }
    }
    out.push_back(kFull);
    out.push_back(rest);
    put_varint(out, c.cp);
    out.push_back(c.extra);
    // extra_at is not stored; the reader numbers the extras anew in the order they come.
    for (int i = 0; i < c.extra; ++i) put_varint(out, extras[size_t(c.extra_at) + size_t(i)]);
    n_extras += c.extra;
  }
  return n_extras;
}

void unpack_cells(const uint8_t* p, Cell* cells, int cols, std::vector<uint32_t>& extras) {
  extras.clear();
  const int n = int(get_varint(p));
  Cell base;  // the current style, nothing else
  int x = 0;
  while (x < n) {
    const uint8_t b = *p++;
    if (b < 0x80) {
      Cell& c = cells[x++];
      c = base;
      c.cp = b;
      continue;
    }
    switch (b) {
      case kCodePoint: {
        Cell& c = cells[x++];
        c = base;
        c.cp = get_varint(p);
        break;
      }
      case kWidePair: {
        Cell& c = cells[x++];
        c = base;
        c.cp = get_varint(p);
        c.flags |= kWide;
        Cell& t = cells[x++];
        t = base;
        t.flags |= kWideTail;
        break;
      }
      case kFull: {
        Cell& c = cells[x++];
        c = base;
        c.flags |= *p++;
        c.cp = get_varint(p);
        c.extra = *p++;
        if (c.extra) c.extra_at = uint16_t(extras.size());
        for (int i = 0; i < c.extra; ++i) extras.push_back(get_varint(p));
        break;
      }
      default: {  // kStyle
        const uint8_t mask = *p++;
        if (mask & kFg) base.fg = get_raw<Color>(p);
        if (mask & kBg) base.bg = get_raw<Color>(p);
        if (mask & kUl) base.ul = get_raw<Color>(p);
        if (mask & kAttrs) base.attrs = get_raw<uint16_t>(p);
        if (mask & kLink) base.link = get_raw<uint16_t>(p);
        // base.flags holds nothing but semantic bits, so the tokens above can add their own flags
        // with |=.
        if (mask & kSem) base.flags = *p++;
        break;
      }
    }
  }
  // Clears the cells that pack_cells() trimmed, so nothing of the buffer's earlier content
  // remains.
  for (; x < cols; ++x) cells[x] = Cell{};
}

}  // namespace korvane::term::vt
