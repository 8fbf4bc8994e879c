#pragma once
// One terminal emulator: bytes in, a screen out. Not thread-safe and free of
// any event loop: its owner calls it from one thread.
//
// Use: Terminal::create(config), set_sink() for replies and notices, write()
// the program's output, resize() with the view. Draw from render_row() per
// viewport row, cursor_state(), scrollbar(), mode_flags(), palette() and
// image_placements(), then clear_dirty(). Input goes through the encoders in
// keys.h and mouse.h with key_modes(*this) and the terminal's modes.
// Positions that must follow the content (marks, a transcript start) are pins
// of the primary grid: mutable_primary().pin(Point{line, col}).
//
// The work is done by its parts, each reachable on its own: the parser
// (bytes to control functions), the state (cursor, modes, charsets, tabs;
// control functions to screen edits), the screen (grids, scrollback and the
// viewport), the selection, the search and the graphics. The terminal owns
// them, ties a reset and a resize across them and composes what is drawn.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "term/vt/cell.h"
#include "term/vt/colors.h"
#include "term/vt/config.h"
#include "term/vt/graphics.h"
#include "term/vt/grid.h"
#include "term/vt/links.h"
#include "term/vt/modes.h"
#include "term/vt/parser.h"
#include "term/vt/screen.h"
#include "term/vt/search.h"
#include "term/vt/selection.h"
#include "term/vt/sink.h"
#include "term/vt/state.h"

namespace korvane::term::vt {

class Terminal : private StateOwner {
public:
  static Expected<std::unique_ptr<Terminal>, TermError> create(const Config& config);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Feeds program output. Sink calls happen during this call.
  void write(std::span<const uint8_t> bytes) {
    search_.mark_stale();
    parser_.feed(bytes.data(), bytes.size(), state_);
    if (selection_.active()) (void)selection_.drop_if_changed();
  }
  void write(std::string_view bytes) {
    write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // No-op when unchanged. cell sizes of 0 keep the stored ones.
  Expected<void, TermError> resize(int cols, int rows, int cell_width = 0, int cell_height = 0);
  // Full reset (RIS), as if the program sent ESC c.
  void full_reset() override;
  void set_sink(Sink* sink) { state_.set_sink(sink); }

  // The parts.
  const State& state() const { return state_; }
  const Screen& screen() const { return screen_; }
  Selection& selection() { return selection_; }
  const Selection& selection() const { return selection_; }
  Search& search() { return search_; }
  const Graphics& graphics() const { return graphics_; }
  const Colors& colors() const { return colors_; }

  // Scrollback limits.
  void set_scrollback_lines(uint64_t lines);
  void set_scrollback_bytes(uint64_t bytes);
  void clear_scrollback() { screen_.clear_scrollback(); }

  // State reads.
  int cols() const { return screen_.cols(); }
  int rows() const { return screen_.rows(); }
  int cell_width() const { return screen_.cell_width(); }
  int cell_height() const { return screen_.cell_height(); }
  const Config& config() const { return config_; }
  bool alt_screen() const { return screen_.on_alt(); }
  const Grid& grid() const { return screen_.active(); }
  const Grid& primary() const { return screen_.primary(); }
  // For pins on the primary screen while the alternate one shows.
  Grid& mutable_primary() { return screen_.primary(); }
  int cursor_x() const { return state_.cursor_x(); }
  int cursor_y() const { return state_.cursor_y(); }
  // The primary screen's cursor row, also while the alternate screen shows.
  int primary_cursor_y() const { return state_.primary_cursor_y(); }
  bool pending_wrap() const { return state_.pending_wrap(); }
  bool mode(Mode m) const { return state_.mode(m); }
  // Synchronized output (mode 2026): the owner holds frames back while set.
  bool rendering_held() const { return state_.mode(Mode::sync_output); }
  void set_mode(Mode m, bool on) { state_.set_mode(m, on); }
  // The value a mode takes at a full reset (and now).
  void set_mode_default(Mode m, bool on) { state_.set_mode_default(m, on); }
  CursorStyle cursor_style() const { return state_.cursor_style(); }
  bool cursor_blinking() const { return state_.cursor_blinking(); }
  void set_default_cursor(CursorStyle style, bool blink) { state_.set_default_cursor(style, blink); }
  const Pen& pen() const { return state_.pen(); }
  int scroll_top() const { return state_.scroll_top(); }
  int scroll_bottom() const { return state_.scroll_bottom(); }
  uint8_t kitty_flags() const { return state_.kitty_flags(); }
  int modify_other_keys() const { return state_.modify_other_keys(); }
  std::string_view title() const { return state_.title(); }
  std::string_view working_directory() const { return state_.working_directory(); }
  std::string_view link_uri(uint16_t id) const { return links_.uri(id); }

  // Colours: 0xRRGGBB.
  uint32_t palette(int i) const { return colors_.palette(i); }
  uint32_t default_fg() const { return colors_.fg(); }
  uint32_t default_bg() const { return colors_.bg(); }
  std::optional<uint32_t> cursor_color() const { return colors_.cursor(); }
  void set_colors(uint32_t fg, uint32_t bg, std::optional<uint32_t> cursor, std::span<const uint32_t> palette) {
    colors_.set_defaults(fg, bg, cursor, palette);
    screen_.mark_all_dirty();
  }
  // Resolves a cell colour; is_fg picks the default to use.
  uint32_t resolve(Color c, bool is_fg) const { return colors_.resolve(c, is_fg); }

  // Text of a row of the active screen (viewport-independent), trailing blanks cut.
  std::string row_text(int y) const { return screen_.line_text(screen_.active().row(y)); }
  std::string line_text(const Row& r, int from = 0, int to = -1) const { return screen_.line_text(r, from, to); }

  // Checks internal invariants (for tests and the fuzzer); empty when fine.
  std::string check_invariants() const;

  // ---- selection, links, search (viewport coordinates: col, row of the view) ----
  bool select_range(int c0, int r0, int c1, int r1) { return selection_.select_range(c0, r0, c1, r1); }
  using Gesture = vt::Gesture;
  bool select_at(Gesture g, int col, int row) { return selection_.select_at(g, col, row); }
  bool select_rows(uint32_t count) { return selection_.select_rows(count); }
  void clear_selection() { selection_.clear(); }
  bool has_selection() const { return selection_.active(); }
  // The selection as UTF-8 text, rows joined by line feeds (soft wraps joined).
  std::optional<std::string> selection_text() const { return selection_.text(); }
  // Selected columns [first, last] of a viewport row, if any.
  std::optional<std::pair<int, int>> selected_columns(int row) const { return selection_.columns(row); }
  std::optional<std::string> link_at(int col, int row) const;
  void search_set(std::string_view text) { search_.set(text); }  // empty ends the search
  bool search_next() { return search_.next(); }
  bool search_prev() { return search_.prev(); }
  void search_end() { search_.set({}); }
  size_t search_match_count() { return search_.match_count(); }
  // Index of the selected match, when one is selected.
  std::optional<size_t> search_current() const { return search_.current(); }
  // 0 none, 16 inside a match, 32 inside the selected match.
  uint8_t search_flags(int col, int row) { return search_.flags(col, row); }

  // ---- render state ----
  // Absolute line of the viewport's top row.
  uint64_t viewport_top_line() const { return screen_.viewport_top_line(); }
  const Row* viewport_row(int row) const { return screen_.viewport_row(row); }
  struct Scrollbar {
    uint64_t total = 0, offset = 0, visible = 0;
  };
  Scrollbar scrollbar() const;
  struct CursorState {
    int col = 0, row = 0;  // in the viewport
    CursorStyle style = CursorStyle::block;
    bool visible = true, blinking = false, in_viewport = true, on_wide_tail = false;
    std::optional<uint32_t> color;
  };
  CursorState cursor_state() const;
  // The frame's mode bits: 1 alternate screen, 2 mouse reports, 6 button or
  // any-motion reports, 8 bracketed paste, 16 focus reports, 32 cursor keys,
  // 0x100 the viewport at the bottom.
  uint32_t mode_flags() const;
  // One viewport row for drawing: colours resolved to 0xAARRGGBB (alpha 0xFF
  // for an explicit colour, 0 with the default's RGB otherwise), the style
  // bits, and the cell flags 1 wide, 2 wide tail, 4 wrap spacer, 8 hyperlink,
  // 16 inside a search match, 32 inside the selected match.
  struct RenderCell {
    uint32_t cp = 0;
    uint32_t fg = 0, bg = 0, ul = 0;
    uint16_t style = 0;
    uint8_t flags = 0;
    uint8_t extra = 0;
    uint16_t extra_at = 0;  // index into RenderRow::extras
  };
  struct RenderRow {
    uint64_t id = 0;
    uint16_t flags = 0;  // RowFlag bits
    bool dirty = false;
    std::optional<std::pair<int, int>> selected;  // first and last selected column
    std::vector<RenderCell> cells;
    std::vector<uint32_t> extras;
  };
  bool render_row(int row, RenderRow& out);
  // Image placements of the kitty graphics protocol that touch the viewport,
  // sorted by layer (0 below the background, 1 below the text, 2 above) and z.
  using ImagePlacement = vt::ImagePlacement;
  std::vector<ImagePlacement> image_placements() const { return graphics_.placements(); }
  const Image* image(uint32_t id) const { return graphics_.image(id); }
  void set_png_decoder(PngDecoder d) { graphics_.set_png_decoder(std::move(d)); }
  uint64_t image_bytes() const { return graphics_.bytes(); }
  // Clears the dirty flags of the visible rows after a frame was taken.
  void clear_dirty();

  // Viewport: rows scrolled back from the bottom of the active screen.
  size_t viewport_offset() const { return screen_.viewport_offset(); }
  void scroll_viewport(int64_t delta) { screen_.scroll_viewport(delta); }
  void scroll_viewport_to(uint64_t row_from_top) { screen_.scroll_viewport_to(row_from_top); }
  void scroll_viewport_bottom() { screen_.scroll_viewport_bottom(); }

private:
  explicit Terminal(const Config& config);

  // StateOwner
  void screen_switching() override { selection_.clear(); }

  // Declared in the order they are made: each part gets the ones before it.
  Config config_;
  Screen screen_;
  Colors colors_;
  LinkTable links_;
  Graphics graphics_;
  Selection selection_;
  Search search_;
  State state_;
  Parser parser_;
};

}  // namespace korvane::term::vt
