#pragma once
// The one reader of "AFR1" frames: checks a frame's bytes once and hands out
// its header, row blocks, image placements and extra data as values; and the
// state a view keeps, to which each frame read for its generation is applied.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::term {

inline constexpr uint32_t kFrameMagic = 0x31524641;  // "AFR1"
inline constexpr uint32_t kFrameHeaderSize = 160;
inline constexpr uint32_t kCellSize = 24;
inline constexpr uint32_t kRowHeaderSize = 40;
inline constexpr uint32_t kPlacementSize = 72;
inline constexpr size_t kMaxPlacements = 64;

enum FrameFlag : uint8_t { kFrameFull = 1, kFrameUnchanged = 2, kFrameReset = 8, kFrameExtra = 0x40 };

// A row block's content hash: 64-bit FNV-1a over 8-byte little-endian words.
uint64_t block_hash(std::span<const uint8_t> bytes);

// Search status and colours travel in the frame's extra data.
struct SearchStatus {
  bool has_current = false;
  uint32_t index = 0, count = 0;
  bool operator==(const SearchStatus&) const = default;
};

struct FrameCell {
  uint32_t cp = 0;
  uint32_t fg = 0, bg = 0, ul = 0;  // 0xAARRGGBB, alpha 0 for the default colour
  uint16_t style = 0;
  uint8_t flags = 0;  // 1 wide, 2 wide tail, 4 wrap spacer, 8 link, 16 match, 32 current match
  uint8_t extra = 0;
  uint16_t extra_at = 0;
};

struct FrameRow {
  uint64_t id = 0;
  uint16_t index = 0, cols = 0;
  uint16_t flags = 0;
  int32_t sel_first = -1, sel_last = -1;  // selected columns, -1 when none
  std::vector<FrameCell> cells;
  std::vector<uint32_t> extras;
  // The cell's text as UTF-8 (empty for an empty cell).
  std::string text(size_t col) const;
};

struct FramePlacement {
  uint64_t image_generation = 0;
  uint32_t image_id = 0, placement_id = 0;
  int32_t z = 0, col = 0, row = 0;
  uint32_t cols = 0, rows = 0, x_offset = 0, y_offset = 0, pixel_width = 0, pixel_height = 0;
  uint32_t src_x = 0, src_y = 0, src_w = 0, src_h = 0;
  uint8_t layer = 2;
};

// What a frame says of the whole screen: a frame's header carries it, and a
// view's state keeps the last one applied.
struct FrameScreen {
  uint32_t mode_flags = 0;
  uint16_t cols = 0, rows = 0;
  uint16_t cursor_col = 0, cursor_row = 0;
  uint8_t cursor_style = 1;  // 0 bar, 1 block, 2 underline, 3 hollow block
  uint8_t cursor_flags = 0;  // 1 visible, 2 blinking, 4 in viewport, 8 on a wide tail
  uint8_t kitty_flags = 0;
  uint32_t fg = 0, bg = 0, cursor_color = 0;  // 0xFFRRGGBB
  uint64_t scroll_total = 0, scroll_offset = 0, scroll_visible = 0;
};

// The header's fields.
struct FrameHeader : FrameScreen {
  uint64_t generation = 0;
  uint64_t base = 0;  // the reader's generation for an incremental frame, 0 for a full one
  uint8_t flags = 0;  // FrameFlag bits
  uint32_t row_blocks = 0, records = 0;
  uint32_t overlay_value = 0;
  bool full() const { return flags & kFrameFull; }
  bool unchanged() const { return flags & kFrameUnchanged; }
};

// What the extra data carries.
struct FrameExtra {
  SearchStatus search;
  std::vector<uint32_t> palette;  // 256 entries, 0xFFRRGGBB
  std::string composition;        // the input method's text at the cursor
};

class FrameReader {
public:
  // The frame when its bytes hold together (magic, version, lengths and the
  // parts within the frame); nothing otherwise. The bytes must outlive it.
  static std::optional<FrameReader> open(std::span<const uint8_t> frame);

  const FrameHeader& header() const { return h_; }
  // The row blocks in screen order; nothing when one is malformed or lies
  // beyond the rows of the frame.
  std::optional<std::vector<std::shared_ptr<const FrameRow>>> rows() const;
  std::vector<FramePlacement> placements() const;
  // Nothing when absent (an unchanged frame); a malformed one fails open().
  const std::optional<FrameExtra>& extra() const { return extra_; }

private:
  std::span<const uint8_t> f_;
  FrameHeader h_;
  uint32_t blocks_at_ = 0, records_at_ = 0;
  std::optional<FrameExtra> extra_;
};

struct FrameState : FrameScreen {
  uint64_t generation = 0;
  uint32_t overlay_value = 0;
  std::string composition;
  SearchStatus search;
  std::vector<uint32_t> palette;
  std::vector<std::shared_ptr<const FrameRow>> row_list;  // unchanged rows keep their record
  std::vector<FramePlacement> placements;
  uint32_t applied_rows = 0;  // row blocks of the frame applied last

  bool cursor_visible() const { return (cursor_flags & 1) && (cursor_flags & 4); }
  bool mouse_tracking() const { return mode_flags & 2; }
  // Decodes a frame read for this state's generation; false leaves the state as it was.
  bool apply(std::span<const uint8_t> frame);
};


}  // namespace korvane::term
