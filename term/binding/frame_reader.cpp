/*
 * Decodes frames and applies them to a view's state. FrameReader::open() checks the header and the
 * bounds of the placement and extra sections, rows() checks each row block as it walks them, and
 * placements() relies on what open() has checked. FrameState::apply() runs these in turn and
 * changes the state after the last check has passed. The reader keeps a span into the caller's
 * bytes, while rows, placements and extra data come out as copies.
 */
#include "term/binding/frame_reader.h"

#include "term/vt/text_util.h"

namespace korvane::term {
namespace {

template <class T>
T get(const uint8_t* p) {
  // Built byte by byte, so p needs no alignment and the host's byte order does not matter.
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(p[i]) << (8 * i);
  return T(v);
}

// Adds up to 1040 bytes, the shortest extra data that open() decodes.
constexpr size_t kExtraFixed = 12 + 256 * 4 + 4;  // search status, palette, composition length

}  // namespace

uint64_t block_hash(std::span<const uint8_t> bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Takes whole words: of 20 bytes the last 4 do not count, which is why the writer pads its
  // blocks to a multiple of 8.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    h ^= get<uint64_t>(bytes.data() + i);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::optional<FrameReader> FrameReader::open(std::span<const uint8_t> f) {
  if (f.size() < kFrameHeaderSize) return std::nullopt;
  const uint8_t* p = f.data();
  if (get<uint32_t>(p) != kFrameMagic || get<uint16_t>(p + 4) != 1) return std::nullopt;
  const uint32_t total = get<uint32_t>(p + 12);
  // The span has to be cut to exactly the length compose_frame() returned; a buffer with spare
  // room behind the frame is refused.
  if (total != f.size()) return std::nullopt;
  FrameReader r;
  r.f_ = f;
  FrameHeader& h = r.h_;
  h.generation = get<uint64_t>(p + 16);
  h.base = get<uint64_t>(p + 24);
  h.flags = p[64];
  h.overlay_value = get<uint32_t>(p + 120);
  // An unchanged frame is a bare header, so the screen fields keep their defaults here and must
  // not be taken for the screen's real values.
  if (h.unchanged()) return r;
  h.scroll_total = get<uint64_t>(p + 32);
  h.scroll_offset = get<uint64_t>(p + 40);
  h.scroll_visible = get<uint64_t>(p + 48);
  h.mode_flags = get<uint32_t>(p + 68);
  h.cols = get<uint16_t>(p + 72);
  h.rows = get<uint16_t>(p + 74);
  h.cursor_col = get<uint16_t>(p + 76);
  h.cursor_row = get<uint16_t>(p + 78);
  h.cursor_style = p[80];
  h.cursor_flags = p[81];
  h.kitty_flags = p[83];
  h.fg = get<uint32_t>(p + 84);
  h.bg = get<uint32_t>(p + 88);
  h.cursor_color = get<uint32_t>(p + 92);
  h.row_blocks = get<uint32_t>(p + 96);
  r.blocks_at_ = get<uint32_t>(p + 100);
  h.records = get<uint32_t>(p + 104);
  r.records_at_ = get<uint32_t>(p + 108);
  const uint32_t extra_len = get<uint32_t>(p + 112), extra_at = get<uint32_t>(p + 116);
  // Summed in 64 bits because 32 would wrap: 60,000,000 records of 72 bytes are 4,320,000,000,
  // which would shrink to 25,032,704 and could pass. Row blocks are not checked here but in
  // rows().
  if (uint64_t(r.records_at_) + uint64_t(h.records) * kPlacementSize > total || uint64_t(extra_at) + extra_len > total)
    return std::nullopt;
  // The same size limits as in FrameCapture::capture().
  if (h.cols == 0 || h.rows == 0 || h.cols > 1000 || h.rows > 500) return std::nullopt;
  if (extra_len >= kExtraFixed) {
    const uint8_t* e = p + extra_at;
    FrameExtra x;
    x.search.has_current = get<uint32_t>(e) != 0;
    x.search.index = get<uint32_t>(e + 4);
    x.search.count = get<uint32_t>(e + 8);
    x.palette.resize(256);
    for (size_t i = 0; i < 256; ++i) x.palette[i] = get<uint32_t>(e + 12 + i * 4);
    const uint32_t olen = get<uint32_t>(e + kExtraFixed - 4);
    // The text must fit in what the fixed part leaves: with extra_len 1046, at most 6 bytes.
    if (kExtraFixed + uint64_t(olen) > extra_len) return std::nullopt;
    x.composition.assign(reinterpret_cast<const char*>(e + kExtraFixed), olen);
    r.extra_ = std::move(x);
  }
  return r;
}

std::optional<std::vector<std::shared_ptr<const FrameRow>>> FrameReader::rows() const {
  std::vector<std::shared_ptr<const FrameRow>> out;
  const uint8_t* p = f_.data();
  const size_t total = f_.size();
  size_t at = blocks_at_;
  for (uint32_t i = 0; i < h_.row_blocks; ++i) {
    if (at + kRowHeaderSize > total) return std::nullopt;
    const uint8_t* b = p + at;
    const uint32_t len = get<uint32_t>(b + 36);
    // The lower bound also guarantees that the walk moves forward, as a length of 0 would read the
    // same block again.
    if (len < kRowHeaderSize || at + len > total) return std::nullopt;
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
    // Checked before the cells are allocated and read. Padding makes len larger than the sum, so
    // this is not a test for equality: 80 columns and one extra need 1964 of 1968 bytes.
    if (kRowHeaderSize + size_t(row->cols) * kCellSize + size_t(nextra) * 4 > len) return std::nullopt;
    // apply() uses the index on its row list without another check.
    if (row->index >= h_.rows) return std::nullopt;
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
    out.push_back(std::move(row));
    at += len;
  }
  return out;
}

std::vector<FramePlacement> FrameReader::placements() const {
  std::vector<FramePlacement> pls(h_.records);
  for (uint32_t i = 0; i < h_.records; ++i) {
    // In range because open() compared records_at_ and the record count with the frame's length;
    // an unchanged frame has no records.
    const uint8_t* r = f_.data() + records_at_ + size_t(i) * kPlacementSize;
    FramePlacement& pl = pls[i];
    pl.image_generation = get<uint64_t>(r);
    pl.image_id = get<uint32_t>(r + 8);
    pl.placement_id = get<uint32_t>(r + 12);
    pl.z = get<int32_t>(r + 16);
    pl.col = get<int32_t>(r + 20);
    pl.row = get<int32_t>(r + 24);
    // Must keep the order of the geometry array in capture(), whose first two words, col and row,
    // are read above as signed. These ten fill offsets 28 to 67.
    uint32_t* words[] = {&pl.cols,  &pl.rows,  &pl.x_offset, &pl.y_offset, &pl.pixel_width, &pl.pixel_height,
                         &pl.src_x, &pl.src_y, &pl.src_w,    &pl.src_h};
    for (size_t k = 0; k < std::size(words); ++k) *words[k] = get<uint32_t>(r + 28 + 4 * k);
    pl.layer = r[68];
  }
  return pls;
}

std::string FrameRow::text(size_t col) const {
  std::string s;
  if (col >= cells.size()) return s;
  const FrameCell& c = cells[col];
  if (!c.cp) return s;
  vt::append_utf8(s, c.cp);
  // extra_at counts entries in the row's extras, not bytes. The second test cuts off a cell that
  // claims more than the row holds. A cell with cp 0x65 and the extra 0x301 gives an e followed by
  // a combining accent.
  for (size_t i = 0; i < c.extra && size_t(c.extra_at) + i < extras.size(); ++i)
    vt::append_utf8(s, extras[size_t(c.extra_at) + i]);
  return s;
}

bool FrameState::apply(std::span<const uint8_t> f) {
  auto r = FrameReader::open(f);
  if (!r) return false;
  const FrameHeader& h = r->header();
  // An incremental or unchanged frame fits just the generation it was made for: a state at 5 takes
  // base 5 with generation 7 but refuses base 4. A full frame fits any state.
  if (!h.full() && h.base != generation) return false;
  if (h.unchanged()) {
    generation = h.generation;
    overlay_value = h.overlay_value;
    applied_rows = 0;
    return true;
  }
  auto changed = r->rows();
  if (!changed) return false;
  // Into a copy first, so a bad frame leaves the state untouched; the rows
  // the frame does not carry keep their records.
  auto rows_copy = row_list;
  // Copies pointers, not cells. Slots added by the resize stay null until the frame fills them,
  // which the loop below verifies.
  if (h.full() || rows_copy.size() != h.rows) rows_copy.resize(h.rows);
  for (auto& row : *changed) rows_copy[row->index] = std::move(row);
  for (const auto& row : rows_copy)
    if (!row) return false;  // an incremental frame for rows we never had

  // Copies just the FrameScreen part of the header, so generation and overlay_value need their own
  // assignments.
  static_cast<FrameScreen&>(*this) = h;
  generation = h.generation;
  overlay_value = h.overlay_value;
  row_list = std::move(rows_copy);
  placements = r->placements();
  if (const auto& x = r->extra()) {
    search = x->search;
    palette = x->palette;
    composition = x->composition;
  } else {
    // The palette is left alone here, so the last one received stays in use.
    search = {};
    composition.clear();
  }
  applied_rows = h.row_blocks;
  return true;
}

}  // namespace korvane::term
