#pragma once
// Frames: the worker turns the emulator's screen into "AFR1" bytes in the
// frame store; a reader copies out only what changed since the generation it
// has and decodes it into a FrameState. The two sides share no emulator memory.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane::term::vt {
class Terminal;
}

namespace korvane::term {

inline constexpr uint32_t kFrameHeaderSize = 160;
inline constexpr uint32_t kCellSize = 24;
inline constexpr uint32_t kRowHeaderSize = 40;
inline constexpr uint32_t kPlacementSize = 72;
inline constexpr size_t kMaxPlacements = 64;

enum FrameFlag : uint8_t { kFrameFull = 1, kFrameUnchanged = 2, kFrameReset = 8, kFrameExtra = 0x40 };

struct ImageCopy {
  uint64_t generation = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Search status and colours travel in the frame's extra data.
struct SearchStatus {
  bool has_current = false;
  uint32_t index = 0, count = 0;
  bool operator==(const SearchStatus&) const = default;
};

struct FrameStore {
  std::mutex mu;
  std::atomic<uint64_t> generation{0};
  uint64_t oldest_base = 0;
  uint64_t reset_generation = 0;
  std::vector<std::pair<uint64_t, std::string>> blocks;  // generation of last change, bytes
  std::string records;
  std::string extra;  // search status (12 bytes) and the 256-colour palette
  std::array<uint8_t, kFrameHeaderSize> header{};
  uint32_t overlay_value = 0;
  std::string overlay_text;
  std::unordered_map<uint32_t, std::shared_ptr<const ImageCopy>> images;
  std::atomic<uint64_t> watermark{0};
  bool new_frame = false;
};

// Writes the frame for `base` into out when it fits; returns the length needed.
size_t compose_frame(const FrameStore& store, uint64_t base, std::span<uint8_t> out);

// 64-bit FNV-1a over 8-byte little-endian words.
uint64_t block_hash(std::span<const uint8_t> bytes);

// The worker's side: remembers the previous blocks to find the changed rows.
class FrameCapture {
public:
  // Captures the terminal into the store; false when the screen size is out of range.
  bool capture(vt::Terminal& t, FrameStore& store, uint32_t scrollback_lines, uint32_t search_count,
               const SearchStatus& search);
  void invalidate() { prev_.clear(); }

private:
  std::vector<std::string> prev_;
  std::vector<uint64_t> prev_gen_;
  std::unordered_map<uint32_t, uint64_t> sent_images_;
};

// ---- reader ----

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

struct FrameState {
  uint64_t generation = 0;
  uint32_t mode_flags = 0;
  uint16_t cols = 0, rows = 0;
  uint16_t cursor_col = 0, cursor_row = 0;
  uint8_t cursor_style = 1;  // 0 bar, 1 block, 2 underline, 3 hollow block
  uint8_t cursor_flags = 0;  // 1 visible, 2 blinking, 4 in viewport, 8 on a wide tail
  uint8_t kitty_flags = 0;
  uint32_t fg = 0, bg = 0, cursor_color = 0;  // 0xFFRRGGBB
  uint64_t scroll_total = 0, scroll_offset = 0, scroll_visible = 0;
  uint32_t overlay_value = 0;
  std::string composition;
  SearchStatus search;
  std::vector<uint32_t> palette;
  std::vector<std::shared_ptr<const FrameRow>> row_list;  // unchanged rows keep their record
  std::vector<FramePlacement> placements;

  bool cursor_visible() const { return (cursor_flags & 1) && (cursor_flags & 4); }
  bool mouse_tracking() const { return mode_flags & 2; }
  // Decodes a frame read for this state's generation; false leaves the state as it was.
  bool apply(std::span<const uint8_t> frame);
};

}  // namespace korvane::term
