/*
 * Encodes the terminal's screen into byte frames in two stages. FrameCapture::capture() renders
 * rows, images, colours and cursor from the emulator without holding the lock, then takes store.mu
 * to put the results in, stamping each changed row with the new generation. compose_frame() later
 * assembles a frame for one reader from those stamps, picking the rows newer than the generation
 * that reader holds. prev_ and sent_images_ mirror what the store already has, so one FrameCapture
 * must keep feeding the same FrameStore.
 */
#include "term/binding/frame.h"

#include <algorithm>
#include <cstring>

#include "term/vt/terminal.h"
#include "term/vt/text_util.h"

namespace korvane::term {
namespace {

template <class T>
void put(uint8_t* p, T v) {
  // Little-endian whatever the host: kFrameMagic 0x31524641 is laid down as 41 46 52 31. Negative
  // values keep their two's complement bytes, so get<int32_t>() reads them back.
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}
template <class T>
void put(std::string& s, size_t at, T v) {
  // No bounds check: the string must already reach at + sizeof(T), which is why append() resizes
  // first.
  put(reinterpret_cast<uint8_t*>(s.data()) + at, v);
}
template <class T>
void append(std::string& s, T v) {
  const size_t at = s.size();
  s.resize(at + sizeof(T));
  put(s, at, v);
}

}  // namespace

// Takes no lock itself, so the caller has to hold store.mu while blocks, records and extra are
// read. When out is too small nothing is written and the needed length comes back; a caller can
// ask with an empty span, allocate and call again.
size_t compose_frame(const FrameStore& s, uint64_t base, std::span<uint8_t> out) {
  const uint64_t gen = s.generation.load();
  // With generation 7 and oldest_base 3, base 5 gets the blocks stamped 6 and 7, base 7 gets an
  // unchanged frame of the bare 160-byte header, and base 0, 2 or 9 gets a full frame.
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
    // The overlay text follows its own length, right behind the 1036 bytes of search status and
    // palette that capture() stored, which is where open() looks for it.
    append(extra, uint32_t(s.overlay_text.size()));
    extra += s.overlay_text;
  }
  const size_t records = unchanged ? 0 : s.records.size();
  const size_t total = kFrameHeaderSize + block_bytes + records + extra.size();
  if (out.size() < total) return total;

  uint8_t* p = out.data();
  // The template goes first: it covers the whole header and would wipe the fields set below.
  std::memcpy(p, s.header.data(), kFrameHeaderSize);
  put(p + 0, kFrameMagic);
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
  // Written for unchanged frames too, since open() reads it before it stops at such a frame.
  put(p + 120, s.overlay_value);
  size_t at = kFrameHeaderSize;
  if (!unchanged) {
    for (const auto& [g, b] : s.blocks) {
      // Must stay the same test as in the sizing loop above, or the bytes copied would no longer
      // match total and the offsets in the header.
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

// Replaces the snapshot when it differs, so one colour change is reported once.
bool FrameCapture::colours_changed(const vt::Terminal& t) {
  std::array<uint32_t, 258> now;
  for (int i = 0; i < 256; ++i) now[size_t(i)] = t.palette(i);
  now[256] = t.default_fg();
  now[257] = t.default_bg();
  if (now == prev_colours_) return false;
  prev_colours_ = now;
  return true;
}

bool FrameCapture::capture(vt::Terminal& t, FrameStore& store, uint32_t scrollback_lines, const SearchStatus& search) {
  const int cols = t.cols(), rows = t.rows();
  if (cols < 1 || cols > 1000 || rows < 1 || rows > 500) return false;
  const size_t nrows = size_t(rows);
  // Selected and matched cells follow the content, which no row's mark says:
  // while either is on, and once more after, every row is encoded.
  const bool marked = t.has_selection() || search.count > 0;
  // full_ carries this capture's marked into the next one. With a selection present in capture 5
  // and gone in 6, 5 stores true, 6 finds it and encodes every row without the highlight, then
  // stores false for 7.
  bool full = std::exchange(full_, marked) || marked;
  // The call stands left of || so that the colour snapshot is refreshed even when full is already
  // set.
  full = colours_changed(t) || full;
  if (prev_.size() != nrows || prev_cols_ != cols) {
    // An empty string differs from any encoded block, so every row counts as changed below, even
    // when just the width is new.
    prev_.assign(nrows, {});
    prev_ids_.assign(nrows, 0);
    prev_cols_ = cols;
    full = true;
  }

  // Rows.
  std::vector<std::string> blocks(nrows);
  std::vector<bool> changed(nrows, false);
  vt::Terminal::RenderRow rr;
  for (int y = 0; y < rows; ++y) {
    const vt::Row* row = t.viewport_row(y);
    const uint64_t id = row ? row->id : 0;
    // The id test catches scrolling: a row that is not dirty but now shows on another line must be
    // encoded for its new place.
    if (!full && row && id == prev_ids_[size_t(y)] && !(row->flags & vt::kRowDirty)) continue;
    prev_ids_[size_t(y)] = id;
    if (!t.render_row(y, rr)) rr = {};
    std::string& b = blocks[size_t(y)];
    const size_t extras = rr.extras.size();
    const size_t raw = kRowHeaderSize + size_t(cols) * kCellSize + extras * 4;
    // Rounded up to 8 bytes because block_hash() skips a shorter tail: 80 columns and one extra
    // need 40 + 1920 + 4 = 1964 bytes and get 1968.
    b.assign((raw + 7) & ~size_t(7), '\0');
    put(b, 0, rr.id);
    put(b, 24, uint32_t(cols) * 65536u + uint32_t(y));
    uint32_t sel = 0xFFFFFFFF;
    // Columns 2 to 5 become 0x00050002; all ones means no selection.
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
    // Hashed once cells and extras are in place. The row header is left out, so id, position and
    // selection do not affect the hash.
    put(b, 16, block_hash(std::span(reinterpret_cast<const uint8_t*>(b.data()) + kRowHeaderSize,
                                    b.size() - kRowHeaderSize)));
    // A row encoded again to the same bytes is not sent again. The comparison includes the row
    // header, so a moved selection does count as a change.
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
    // Pixels are copied once per image generation. If t.image() finds nothing, sent_images_ is not
    // updated and the next capture tries again.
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
  // With 1000 scrollback lines and 24 rows, the reported total stops at 1024.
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
    // Any base below gen now fails the incremental test in compose_frame().
    store.oldest_base = gen;
  }
  for (int y = 0; y < rows; ++y) {
    if (changed[size_t(y)] || resized) {
      // Copy first, then move: the other way round the store would receive a moved-from string.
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
    // Without this, an image that disappears and returns would still count as sent, and its pixels
    // would not reach the store again.
    std::erase_if(sent_images_, [&](const auto& kv) { return !store.images.contains(kv.first); });
  }
  // Published last, so a thread polling the atomic without the lock does not see the new number
  // before the content is in place.
  store.generation.store(gen);
  return true;
}

}  // namespace korvane::term
