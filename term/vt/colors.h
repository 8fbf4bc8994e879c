#pragma once
// The colours a program can change (the 256-colour palette, foreground,
// background, cursor), their defaults, and how cell colours resolve to RGB.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "term/vt/cell.h"
#include "term/vt/palette.h"

namespace korvane::term::vt {

class Colors {
public:
  Colors() : default_palette_(xterm_palette()), palette_(default_palette_) {}

  // 0xRRGGBB.
  uint32_t palette(int i) const { return palette_[size_t(i & 0xFF)]; }
  uint32_t fg() const { return fg_; }
  uint32_t bg() const { return bg_; }
  std::optional<uint32_t> cursor() const { return cursor_; }
  uint32_t resolve(Color c, bool is_fg) const {
    if (is_palette(c)) return palette_[palette_index(c)];
    if (is_rgb(c)) return rgb_of(c);
    return is_fg ? fg_ : bg_;
  }

  // What a program sets (OSC 4, 10, 11, 12) and restores (OSC 104, 110..112).
  void set_palette(int i, uint32_t rgb) { palette_[size_t(i & 0xFF)] = rgb; }
  void restore_palette(int i) { palette_[size_t(i & 0xFF)] = default_palette_[size_t(i & 0xFF)]; }
  void restore_palette() { palette_ = default_palette_; }
  void set_fg(uint32_t rgb) { fg_ = rgb; }
  void set_bg(uint32_t rgb) { bg_ = rgb; }
  void set_cursor(uint32_t rgb) { cursor_ = rgb; }
  void restore_fg() { fg_ = default_fg_; }
  void restore_bg() { bg_ = default_bg_; }
  void restore_cursor() { cursor_ = default_cursor_; }

  // The owner's scheme: becomes the defaults and the current colours.
  void set_defaults(uint32_t fg, uint32_t bg, std::optional<uint32_t> cursor, std::span<const uint32_t> palette) {
    default_fg_ = fg_ = fg & 0xFFFFFF;
    default_bg_ = bg_ = bg & 0xFFFFFF;
    default_cursor_ = cursor_ = cursor;
    default_palette_ = xterm_palette();
    for (size_t i = 0; i < palette.size() && i < 256; ++i) default_palette_[i] = palette[i] & 0xFFFFFF;
    palette_ = default_palette_;
  }
  // Back to the defaults (a full reset).
  void reset() {
    palette_ = default_palette_;
    fg_ = default_fg_;
    bg_ = default_bg_;
    cursor_ = default_cursor_;
  }

private:
  std::array<uint32_t, 256> default_palette_, palette_;
  uint32_t fg_ = 0xFFFFFF, bg_ = 0x000000, default_fg_ = 0xFFFFFF, default_bg_ = 0x000000;
  std::optional<uint32_t> cursor_, default_cursor_;
};

}  // namespace korvane::term::vt
