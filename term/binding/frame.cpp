#include "term/binding/frame.h"

#include <algorithm>
#include <cstring>

#include "term/vt/terminal.h"
#include "term/vt/text_util.h"

namespace korvane::term {
namespace {

template <class T>
void put(uint8_t* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}
template <class T>
void put(std::string& s, size_t at, T v) {
  put(reinterpret_cast<uint8_t*>(s.data()) + at, v);
}
template <class T>
void append(std::string& s, T v) {
  const size_t at = s.size();
  s.resize(at + sizeof(T));
  put(s, at, v);
}
template <class T>
T get(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(p[i]) << (8 * i);
  return T(v);
}

constexpr uint32_t kMagic = 0x31524641;  // "AFR1"

}  // namespace

uint64_t block_hash(std::span<const uint8_t> bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    h ^= get<uint64_t>(bytes.data() + i);
    h *= 0x100000001b3ull;
  }
  return h;
}

size_t compose_frame(const FrameStore& s, uint64_t base, std::span<uint8_t> out) {
  const uint64_t gen = s.generation.load();
  const bool incremental = base != 0 && base >= s.oldest_base && base <= gen;
  const bool unchanged = incremental && base == gen;
  uint8_t flags = 0;
  size_t block_bytes = 0, nblocks = 0;
  if (!unchanged) {
    for (const auto& [g, b] : s.blocks) {
      if (!incremental || g > base) {
        block_bytes += b.size();
        ++nblocks;
      }
    }
  }
  std::string extra;
  if (!unchanged) {
    extra = s.extra;
    append(extra, uint32_t(s.overlay_text.size()));
    extra += s.overlay_text;
  }
  const size_t records = unchanged ? 0 : s.records.size();
  const size_t total = kFrameHeaderSize + block_bytes + records + extra.size();
  if (out.size() < total) return total;

  uint8_t* p = out.data();
  std::memcpy(p, s.header.data(), kFrameHeaderSize);
  put(p + 0, kMagic);
  put(p + 4, uint16_t(1));
  put(p + 8, kFrameHeaderSize);
  put(p + 12, uint32_t(total));
  put(p + 16, gen);
  put(p + 24, incremental ? base : uint64_t(0));
  if (!incremental) {
    flags |= kFrameFull;
    if (base < s.reset_generation) flags |= kFrameReset;
  }
  if (unchanged) flags |= kFrameUnchanged;
  if (!extra.empty()) flags |= kFrameExtra;
  p[64] = flags;
  put(p + 96, uint32_t(nblocks));
  put(p + 100, kFrameHeaderSize);
  put(p + 104, uint32_t(records / kPlacementSize));
  put(p + 108, uint32_t(kFrameHeaderSize + block_bytes));
  put(p + 112, uint32_t(extra.size()));
  put(p + 116, uint32_t(kFrameHeaderSize + block_bytes + records));
  put(p + 120, s.overlay_value);
  size_t at = kFrameHeaderSize;
  if (!unchanged) {
    for (const auto& [g, b] : s.blocks) {
      if (!incremental || g > base) {
        std::memcpy(p + at, b.data(), b.size());
        at += b.size();
      }
    }
    std::memcpy(p + at, s.records.data(), records);
    at += records;
    std::memcpy(p + at, extra.data(), extra.size());
  }
  return total;
}

bool FrameCapture::capture(vt::Terminal& t, FrameStore& store, uint32_t scrollback_lines, uint32_t search_count,
                           const SearchStatus& search) {
  const int cols = t.cols(), rows = t.rows();
  if (cols < 1 || cols > 1000 || rows < 1 || rows > 500) return false;
  if (prev_.size() != size_t(rows)) {
    prev_.assign(size_t(rows), {});
    prev_gen_.assign(size_t(rows), 0);
  }
  (void)search_count;

  // Rows.
  const size_t nrows = size_t(rows);
  std::vector<std::string> blocks(nrows);
  std::vector<bool> changed(nrows, false);
  vt::Terminal::RenderRow rr;
  for (int y = 0; y < rows; ++y) {
    if (!t.render_row(y, rr)) rr = {};
    std::string& b = blocks[size_t(y)];
    const size_t extras = rr.extras.size();
    const size_t raw = kRowHeaderSize + size_t(cols) * kCellSize + extras * 4;
    b.assign((raw + 7) & ~size_t(7), '\0');
    put(b, 0, rr.id);
    put(b, 24, uint32_t(cols) * 65536u + uint32_t(y));
    uint32_t sel = 0xFFFFFFFF;
    if (rr.selected) sel = uint32_t(rr.selected->first & 0xFFFF) | uint32_t(rr.selected->second & 0xFFFF) << 16;
    put(b, 28, sel);
    put(b, 32, rr.flags);
    put(b, 34, uint16_t(extras));
    put(b, 36, uint32_t(b.size()));
    for (int x = 0; x < cols && size_t(x) < rr.cells.size(); ++x) {
      const auto& c = rr.cells[size_t(x)];
      const size_t at = kRowHeaderSize + size_t(x) * kCellSize;
      put(b, at + 0, c.cp);
      put(b, at + 4, c.fg);
      put(b, at + 8, c.bg);
      put(b, at + 12, c.ul);
      put(b, at + 16, c.style);
      b[at + 18] = char(c.flags);
      b[at + 19] = char(c.extra);
      put(b, at + 20, c.extra_at);
    }
    for (size_t i = 0; i < extras; ++i) put(b, kRowHeaderSize + size_t(cols) * kCellSize + i * 4, rr.extras[i]);
    put(b, 16, block_hash(std::span(reinterpret_cast<const uint8_t*>(b.data()) + kRowHeaderSize,
                                    b.size() - kRowHeaderSize)));
    changed[size_t(y)] = b != prev_[size_t(y)];
  }

  // Images.
  std::string records;
  std::vector<std::pair<uint32_t, std::shared_ptr<const ImageCopy>>> new_images;
  auto placements = t.image_placements();
  size_t n = 0;
  for (const auto& pl : placements) {
    if (n == kMaxPlacements) break;
    if (pl.pixel_width <= 0 || pl.pixel_height <= 0 || pl.src_w <= 0 || pl.src_h <= 0) continue;
    const size_t at = records.size();
    records.resize(at + kPlacementSize, '\0');
    put(records, at + 0, pl.image_generation);
    put(records, at + 8, pl.image_id);
    put(records, at + 12, pl.placement_id);
    put(records, at + 16, pl.z);
    // Offsets 20 to 67: the geometry, twelve 32-bit words in order.
    const int32_t geometry[] = {pl.col,      pl.row,        pl.cols,        pl.rows,  pl.x_offset, pl.y_offset,
                                pl.pixel_width, pl.pixel_height, pl.src_x, pl.src_y, pl.src_w,    pl.src_h};
    for (size_t i = 0; i < std::size(geometry); ++i) put(records, at + 20 + 4 * i, geometry[i]);
    records[at + 68] = char(pl.layer);
    ++n;
    auto it = sent_images_.find(pl.image_id);
    if (it == sent_images_.end() || it->second != pl.image_generation) {
      if (const vt::Image* img = t.image(pl.image_id)) {
        auto copy = std::make_shared<ImageCopy>();
        copy->generation = img->generation;
        copy->width = img->width;
        copy->height = img->height;
        copy->rgba = img->rgba;
        new_images.emplace_back(pl.image_id, std::move(copy));
        sent_images_[pl.image_id] = pl.image_generation;
      }
    }
  }

  // Extra: search status and palette.
  std::string extra;
  append(extra, uint32_t(search.has_current));
  append(extra, search.index);
  append(extra, search.count);
  for (int i = 0; i < 256; ++i) append(extra, 0xFF000000u | t.palette(i));

  // Header template.
  std::array<uint8_t, kFrameHeaderSize> h{};
  const auto sb = t.scrollbar();
  const uint64_t cap = uint64_t(scrollback_lines) + uint64_t(rows);
  put(h.data() + 32, std::min(sb.total, cap));
  put(h.data() + 40, sb.offset);
  put(h.data() + 48, sb.visible);
  put(h.data() + 68, t.mode_flags());
  put(h.data() + 72, uint16_t(cols));
  put(h.data() + 74, uint16_t(rows));
  const auto cur = t.cursor_state();
  put(h.data() + 76, uint16_t(cur.col));
  put(h.data() + 78, uint16_t(cur.row));
  // Library order: 0 bar, 1 block, 2 underline, 3 hollow block.
  h[80] = cur.style == vt::CursorStyle::bar ? 0 : cur.style == vt::CursorStyle::underline ? 2 : 1;
  h[81] = uint8_t((cur.visible ? 1 : 0) | (cur.blinking ? 2 : 0) | (cur.in_viewport ? 4 : 0) |
                  (cur.on_wide_tail ? 8 : 0));
  h[83] = t.kitty_flags();
  put(h.data() + 84, 0xFF000000u | t.default_fg());
  put(h.data() + 88, 0xFF000000u | t.default_bg());

  std::lock_guard l(store.mu);
  const uint64_t gen = store.generation.load() + 1;
  // The cursor colour keeps its previous value when the terminal has none.
  if (cur.color) put(h.data() + 92, 0xFF000000u | *cur.color);
  else std::memcpy(h.data() + 92, store.header.data() + 92, 4);
  const bool resized = store.blocks.size() != size_t(rows);
  if (resized) {
    // Rows were added or removed: readers must take a full frame.
    store.blocks.assign(size_t(rows), {});
    store.oldest_base = gen;
  }
  for (int y = 0; y < rows; ++y) {
    if (changed[size_t(y)] || resized) {
      store.blocks[size_t(y)] = {gen, blocks[size_t(y)]};
      prev_[size_t(y)] = std::move(blocks[size_t(y)]);
    }
  }
  store.records = std::move(records);
  store.extra = std::move(extra);
  store.header = h;
  for (auto& [id, img] : new_images) store.images[id] = std::move(img);
  // Forget images no placement uses any more.
  if (store.images.size() > placements.size()) {
    std::erase_if(store.images, [&](const auto& kv) {
      return std::none_of(placements.begin(), placements.end(), [&](const auto& p) { return p.image_id == kv.first; });
    });
    std::erase_if(sent_images_, [&](const auto& kv) { return !store.images.contains(kv.first); });
  }
  store.generation.store(gen);
  store.new_frame = true;
  return true;
}

std::string FrameRow::text(size_t col) const {
  std::string s;
  if (col >= cells.size()) return s;
  const FrameCell& c = cells[col];
  if (!c.cp) return s;
  vt::append_utf8(s, c.cp);
  for (size_t i = 0; i < c.extra && size_t(c.extra_at) + i < extras.size(); ++i)
    vt::append_utf8(s, extras[size_t(c.extra_at) + i]);
  return s;
}

bool FrameState::apply(std::span<const uint8_t> f) {
  if (f.size() < kFrameHeaderSize) return false;
  const uint8_t* p = f.data();
  if (get<uint32_t>(p) != kMagic || get<uint16_t>(p + 4) != 1) return false;
  const uint32_t total = get<uint32_t>(p + 12);
  if (total != f.size()) return false;
  const uint64_t gen = get<uint64_t>(p + 16);
  const uint64_t base = get<uint64_t>(p + 24);
  const uint8_t flags = p[64];
  const bool full = flags & kFrameFull;
  if (!full && base != generation) return false;
  if (flags & kFrameUnchanged) {
    generation = gen;
    overlay_value = get<uint32_t>(p + 120);
    return true;
  }
  const uint32_t nblocks = get<uint32_t>(p + 96), blocks_at = get<uint32_t>(p + 100);
  const uint32_t nrec = get<uint32_t>(p + 104), rec_at = get<uint32_t>(p + 108);
  const uint32_t extra_len = get<uint32_t>(p + 112), extra_at = get<uint32_t>(p + 116);
  if (uint64_t(rec_at) + uint64_t(nrec) * kPlacementSize > total || uint64_t(extra_at) + extra_len > total)
    return false;
  const uint16_t ncols = get<uint16_t>(p + 72), nrows = get<uint16_t>(p + 74);
  if (ncols == 0 || nrows == 0 || ncols > 1000 || nrows > 500) return false;

  // Decode into copies first so a bad frame leaves the state untouched.
  auto rows_copy = row_list;
  if (full || rows_copy.size() != nrows) rows_copy.resize(nrows);
  size_t at = blocks_at;
  for (uint32_t i = 0; i < nblocks; ++i) {
    if (at + kRowHeaderSize > total) return false;
    const uint8_t* b = p + at;
    const uint32_t len = get<uint32_t>(b + 36);
    if (len < kRowHeaderSize || at + len > total) return false;
    auto row = std::make_shared<FrameRow>();
    row->id = get<uint64_t>(b);
    const uint32_t ci = get<uint32_t>(b + 24);
    row->cols = uint16_t(ci >> 16);
    row->index = uint16_t(ci & 0xFFFF);
    const uint32_t sel = get<uint32_t>(b + 28);
    if (sel != 0xFFFFFFFF) {
      row->sel_first = int32_t(sel & 0xFFFF);
      row->sel_last = int32_t(sel >> 16);
    }
    row->flags = get<uint16_t>(b + 32);
    const uint16_t nextra = get<uint16_t>(b + 34);
    if (kRowHeaderSize + size_t(row->cols) * kCellSize + size_t(nextra) * 4 > len) return false;
    if (row->index >= nrows) return false;
    row->cells.resize(row->cols);
    for (size_t x = 0; x < row->cols; ++x) {
      const uint8_t* c = b + kRowHeaderSize + x * kCellSize;
      FrameCell& fc = row->cells[x];
      fc.cp = get<uint32_t>(c);
      fc.fg = get<uint32_t>(c + 4);
      fc.bg = get<uint32_t>(c + 8);
      fc.ul = get<uint32_t>(c + 12);
      fc.style = get<uint16_t>(c + 16);
      fc.flags = c[18];
      fc.extra = c[19];
      fc.extra_at = get<uint16_t>(c + 20);
    }
    row->extras.resize(nextra);
    for (size_t k = 0; k < nextra; ++k)
      row->extras[k] = get<uint32_t>(b + kRowHeaderSize + size_t(row->cols) * kCellSize + k * 4);
    rows_copy[row->index] = std::move(row);
    at += len;
  }
  std::vector<FramePlacement> pls(nrec);
  for (uint32_t i = 0; i < nrec; ++i) {
    const uint8_t* r = p + rec_at + size_t(i) * kPlacementSize;
    FramePlacement& pl = pls[i];
    pl.image_generation = get<uint64_t>(r);
    pl.image_id = get<uint32_t>(r + 8);
    pl.placement_id = get<uint32_t>(r + 12);
    pl.z = get<int32_t>(r + 16);
    pl.col = get<int32_t>(r + 20);
    pl.row = get<int32_t>(r + 24);
    uint32_t* words[] = {&pl.cols,  &pl.rows,  &pl.x_offset, &pl.y_offset, &pl.pixel_width, &pl.pixel_height,
                         &pl.src_x, &pl.src_y, &pl.src_w,    &pl.src_h};
    for (size_t k = 0; k < std::size(words); ++k) *words[k] = get<uint32_t>(r + 28 + 4 * k);
    pl.layer = r[68];
  }
  SearchStatus ss;
  std::vector<uint32_t> pal;
  std::string comp;
  if (extra_len >= 12 + 1024 + 4) {
    const uint8_t* e = p + extra_at;
    ss.has_current = get<uint32_t>(e) != 0;
    ss.index = get<uint32_t>(e + 4);
    ss.count = get<uint32_t>(e + 8);
    pal.resize(256);
    for (size_t i = 0; i < 256; ++i) pal[i] = get<uint32_t>(e + 12 + i * 4);
    const uint32_t olen = get<uint32_t>(e + 12 + 1024);
    if (12 + 1024 + 4 + uint64_t(olen) > extra_len) return false;
    comp.assign(reinterpret_cast<const char*>(e + 12 + 1024 + 4), olen);
  }
  for (const auto& r : rows_copy)
    if (!r) return false;  // an incremental frame for rows we never had

  generation = gen;
  mode_flags = get<uint32_t>(p + 68);
  cols = ncols;
  rows = nrows;
  scroll_total = get<uint64_t>(p + 32);
  scroll_offset = get<uint64_t>(p + 40);
  scroll_visible = get<uint64_t>(p + 48);
  cursor_col = get<uint16_t>(p + 76);
  cursor_row = get<uint16_t>(p + 78);
  cursor_style = p[80];
  cursor_flags = p[81];
  kitty_flags = p[83];
  fg = get<uint32_t>(p + 84);
  bg = get<uint32_t>(p + 88);
  cursor_color = get<uint32_t>(p + 92);
  overlay_value = get<uint32_t>(p + 120);
  row_list = std::move(rows_copy);
  placements = std::move(pls);
  search = ss;
  if (!pal.empty()) palette = std::move(pal);
  composition = std::move(comp);
  return true;
}

}  // namespace korvane::term
