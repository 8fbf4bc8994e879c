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
// of the grid: mutable_grid().pin(Point{line, col}).
#include <array>
#include <cstdint>
#include "common/result.h"
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "term/vt/cell.h"
#include "term/vt/graphics.h"
#include "term/vt/grid.h"
#include "term/vt/modes.h"
#include "term/vt/parser.h"
#include "term/vt/sink.h"

namespace korvane::term::vt {

inline constexpr std::string_view kVersionText = "Korvane 1.0.0-beta.1";

struct Config {
  int cols = 80;
  int rows = 24;
  int cell_width = 8;    // pixels, for window reports and mouse pixel reports
  int cell_height = 16;
  uint32_t scrollback_lines = 10000;  // 1000..1000000
  uint64_t scrollback_bytes = Grid::kNoByteLimit;
  uint64_t image_bytes = 320u << 20;
  std::string version_text{kVersionText};
  bool replies = true;             // off: queries are never answered (control-mode panes)
  bool legacy_keys_only = false;   // never kitty keys or modifyOtherKeys
  bool confirm_multiline_paste = false;
};

enum class TermError : uint8_t { invalid_size, invalid_config };

enum class CursorStyle : uint8_t { block = 0, bar = 1, underline = 2 };

// The scrollback line limit for a width: the configured lines plus room for
// about 47000 cells more, plus 64 (saturating).
uint64_t scrollback_line_limit(uint64_t configured_lines, int cols);

struct Charsets {
  std::array<char, 4> g{'B', 'B', 'B', 'B'};  // 'B' ASCII, '0' DEC Special Graphics, 'A' UK
  uint8_t gl = 0;                             // G0 or G1 invoked into GL
  int8_t single_shift = -1;                   // SS2/SS3 for one character
};

struct SavedCursor {
  int x = 0, y = 0;
  Pen pen;
  Charsets charsets;
  bool origin = false;
  bool autowrap = true;
  bool pending_wrap = false;
  bool valid = false;
};

class Terminal : private ParserHandler {
public:
  static Expected<std::unique_ptr<Terminal>, TermError> create(const Config& config);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Feeds program output. Sink calls happen during this call.
  void write(std::span<const uint8_t> bytes);
  void write(std::string_view bytes) {
    write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // No-op when unchanged. cell sizes of 0 keep the stored ones.
  Expected<void, TermError> resize(int cols, int rows, int cell_width = 0, int cell_height = 0);
  // Full reset (RIS), as if the program sent ESC c.
  void full_reset();
  void set_sink(Sink* sink) { sink_ = sink; }
  void set_replies(bool on) { config_.replies = on; }

  // Scrollback limits.
  void set_scrollback_lines(uint64_t lines);
  void set_scrollback_bytes(uint64_t bytes);
  void clear_scrollback();

  // State reads.
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int cell_width() const { return cell_w_; }
  int cell_height() const { return cell_h_; }
  const Config& config() const { return config_; }
  bool alt_screen() const { return active_ == alt_.get(); }
  const Grid& grid() const { return *active_; }
  const Grid& primary() const { return *primary_; }
  Grid& mutable_grid() { return *active_; }
  // For pins on the primary screen while the alternate one shows.
  Grid& mutable_primary() { return *primary_; }
  int cursor_x() const { return cx_; }
  int cursor_y() const { return cy_; }
  // The primary screen's cursor row, also while the alternate screen shows.
  int primary_cursor_y() const { return alt_screen() ? primary_cy_ : cy_; }
  bool pending_wrap() const { return pending_wrap_; }
  bool mode(Mode m) const { return modes_.get(m); }
  // Synchronized output (mode 2026): the owner holds frames back while set.
  bool rendering_held() const { return modes_.get(Mode::sync_output); }
  void set_mode(Mode m, bool on);
  // The value a mode takes at a full reset (and now).
  void set_mode_default(Mode m, bool on) {
    modes_.set_default(m, on);
    modes_.set(m, on);
  }
  CursorStyle cursor_style() const { return cursor_style_; }
  bool cursor_blinking() const { return cursor_blink_; }
  void set_default_cursor(CursorStyle style, bool blink);
  const Pen& pen() const { return pen_; }
  int scroll_top() const { return top_; }
  int scroll_bottom() const { return bottom_; }
  uint8_t kitty_flags() const { return kitty_[alt_screen()].stack[kitty_[alt_screen()].top]; }
  int modify_other_keys() const { return modify_other_keys_; }
  std::string_view title() const { return title_; }
  std::string_view working_directory() const { return cwd_; }
  std::string_view link_uri(uint16_t id) const;

  // Colours: 0xRRGGBB.
  uint32_t palette(int i) const { return palette_[size_t(i & 0xFF)]; }
  uint32_t default_fg() const { return fg_; }
  uint32_t default_bg() const { return bg_; }
  std::optional<uint32_t> cursor_color() const { return cursor_color_; }
  void set_colors(uint32_t fg, uint32_t bg, std::optional<uint32_t> cursor, std::span<const uint32_t> palette);
  // Resolves a cell colour; is_fg picks the default to use.
  uint32_t resolve(Color c, bool is_fg) const;

  // Text of a row of the active screen (viewport-independent), trailing blanks cut.
  std::string row_text(int y) const;
  std::string line_text(const Row& r, int from = 0, int to = -1) const;

  // Checks internal invariants (for tests and the fuzzer); empty when fine.
  std::string check_invariants() const;

  // ---- selection, links, search (viewport coordinates: col, row of the view) ----
  bool select_range(int c0, int r0, int c1, int r1);
  enum class Gesture : uint8_t { word = 2, line = 3, output = 4 };
  bool select_at(Gesture g, int col, int row);
  bool select_rows(uint32_t count);
  void clear_selection();
  bool has_selection() const { return sel_.has_value(); }
  // The selection as UTF-8 text, rows joined by line feeds (soft wraps joined).
  std::optional<std::string> selection_text() const;
  // Selected columns [first, last] of a viewport row, if any.
  std::optional<std::pair<int, int>> selected_columns(int row) const;
  std::optional<std::string> link_at(int col, int row) const;
  void search_set(std::string_view text);  // empty ends the search
  bool search_next();
  bool search_prev();
  void search_end() { search_set({}); }
  size_t search_match_count();
  // Index of the selected match, when one is selected.
  std::optional<size_t> search_current() const { return match_sel_; }
  // 0 none, 16 inside a match, 32 inside the selected match.
  uint8_t search_flags(int col, int row);

  // ---- render state ----
  // Absolute line of the viewport's top row.
  uint64_t viewport_top_line() const;
  const Row* viewport_row(int row) const;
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
  struct ImagePlacement {
    uint64_t image_generation = 0;
    uint32_t image_id = 0, placement_id = 0;
    int32_t z = 0;
    int col = 0, row = 0;  // viewport cell of the top-left corner (row may be negative)
    int cols = 0, rows = 0;
    int x_offset = 0, y_offset = 0;
    int pixel_width = 0, pixel_height = 0;
    int src_x = 0, src_y = 0, src_w = 0, src_h = 0;
    uint8_t layer = 2;
  };
  std::vector<ImagePlacement> image_placements() const;
  const Image* image(uint32_t id) const;
  void set_png_decoder(PngDecoder d) { png_decoder_ = std::move(d); }
  void set_image_limit(uint64_t bytes);
  uint64_t image_bytes() const;
  // Clears the dirty flags of the visible rows after a frame was taken.
  void clear_dirty();

  // Viewport: rows scrolled back from the bottom of the active screen.
  size_t viewport_offset() const;
  void scroll_viewport(int64_t delta);
  void scroll_viewport_to(uint64_t row_from_top);
  void scroll_viewport_bottom();

private:
  explicit Terminal(const Config& config);

  // ParserHandler
  void print_ascii(const uint8_t* s, size_t n) override;
  void print(const uint32_t* cps, size_t n) override;
  void execute(uint8_t c) override;
  void esc_dispatch(const Sequence& seq) override;
  void csi_dispatch(const Sequence& seq) override;
  void osc_dispatch(std::string_view data) override;
  void dcs_dispatch(const Sequence& header, std::string_view data) override;
  void apc_dispatch(std::string_view data) override;

  // Printing.
  void put_char(uint32_t cp, int width);
  void attach_to_previous(uint32_t cp, bool widen = false);
  void wrap_line();
  Cell pen_cell(uint32_t cp) const;
  void fix_wide_at(Row& r, int x);
  void erase_wide_pair(Row& r, int x);
  // Makes room for n cells at the cursor (insert mode and ICH).
  void shift_right(Row& r, int n);

  // Cursor and screen operations.
  void index();
  void reverse_index();
  void carriage_return() { cx_ = 0; pending_wrap_ = false; }
  void move_to(int x, int y);           // absolute, clamped
  void move_to_origin(int x, int y);    // honours DECOM
  void tab_forward(int n);
  void tab_backward(int n);
  void erase_display(int how);
  void erase_line(int how);
  void erase_chars(int n);
  void insert_chars(int n);
  void delete_chars(int n);
  void insert_lines(int n);
  void delete_lines(int n);
  void scroll_up(int n);
  void scroll_down(int n);
  void set_scroll_region(int top, int bottom);
  void save_cursor();
  void restore_cursor();
  void enter_alt(bool clear, bool save);
  void leave_alt(bool restore);
  void soft_reset();
  void screen_alignment();
  void repeat_last(int n);
  void mark_row_dirty(int y) { active_->row(y).flags |= kRowDirty; }

  // Escape families.
  void set_modes(const Sequence& seq, bool on);
  void report_mode(const Sequence& seq);
  void sgr(const Sequence& seq);
  void device_status(const Sequence& seq);
  void window_op(const Sequence& seq);
  void kitty_keyboard(const Sequence& seq);
  void osc_color(int code, std::string_view rest);
  void osc_hyperlink(std::string_view rest);
  void osc_prompt(std::string_view rest);
  void osc_clipboard(std::string_view rest);
  void osc_program_status(std::string_view rest);
  void reply(std::string_view bytes);
  uint16_t intern_link(std::string_view id, std::string_view uri);
  void compact_links();
  static constexpr size_t kMaxLinks = 0xFFFF;
  static constexpr size_t kMaxLinkBytes = 8u << 20;  // text of all kept links
  size_t link_bytes_ = 0;
  uint32_t links_refused_ = 0;  // new links since the last compaction found the table full

  Config config_;
  Sink* sink_ = nullptr;
  Parser parser_;
  int cols_, rows_;
  int cell_w_, cell_h_;
  std::unique_ptr<Grid> primary_, alt_;
  Grid* active_;
  int cx_ = 0, cy_ = 0;
  bool pending_wrap_ = false;
  int top_ = 0, bottom_ = 0;  // scroll region, inclusive
  Pen pen_;
  uint8_t semantic_ = 0;  // cell flag bits of the current semantic kind
  Modes modes_;
  std::unordered_map<size_t, bool> saved_modes_;  // XTSAVE
  Charsets charsets_;
  SavedCursor saved_primary_, saved_alt_;
  int primary_cx_ = 0, primary_cy_ = 0;  // the primary cursor while the alternate screen shows
  std::vector<bool> tabs_;
  // The last cell written, for combining marks and REP.
  int last_x_ = -1, last_y_ = -1;
  uint32_t last_cp_ = 0;
  uint32_t cluster_prev_ = 0;  // previous code point of the cluster being printed
  int32_t grapheme_state_ = 0;
  CursorStyle cursor_style_ = CursorStyle::block, default_cursor_style_ = CursorStyle::block;
  bool cursor_blink_ = false, default_cursor_blink_ = false;
  // Kitty keyboard flags: a stack per screen.
  struct KittyStack {
    std::array<uint8_t, 8> stack{};
    uint8_t top = 0;
  };
  std::array<KittyStack, 2> kitty_{};
  int modify_other_keys_ = 0;
  std::string title_;
  std::vector<std::string> title_stack_;
  std::string cwd_;
  // Hyperlinks: id 0 is none.
  std::vector<std::string> links_{std::string()};
  std::unordered_map<std::string, uint16_t> link_ids_;
  // Colours.
  std::array<uint32_t, 256> palette_{}, default_palette_{};
  uint32_t fg_ = 0xFFFFFF, bg_ = 0x000000, default_fg_ = 0xFFFFFF, default_bg_ = 0x000000;
  std::optional<uint32_t> cursor_color_, default_cursor_color_;
  // Viewport: absolute line of its top while scrolled back; nullopt at the bottom.
  std::optional<uint64_t> viewport_top_;
  // Selection: two pins in the grid it was made on.
  struct Sel {
    const Grid* grid;
    Grid::PinId a, b;
    bool rows;  // whole rows (line selection)
  };
  std::optional<Sel> sel_;
  void set_selection(Point a, Point b, bool rows);
  std::optional<Point> view_point(int col, int row) const;
  // Search.
  struct Match {
    Point start, end;  // inclusive
  };
  std::string search_text_;
  std::vector<Match> matches_;
  bool matches_stale_ = true;
  std::optional<size_t> match_sel_;
  void refresh_matches();
  void reveal(const Match& m);
  // Kitty graphics, one store per screen.
  std::unique_ptr<ImageStore> images_primary_, images_alt_;
  ImageStore& images() { return active_ == primary_.get() ? *images_primary_ : *images_alt_; }
  PngDecoder png_decoder_;
  void graphics_command(const GraphicsCommand& c, std::string_view payload);
  void place_image(const Image& img, const GraphicsCommand& c);
  uint8_t program_state_ = 0, program_kind_ = 0;
  int8_t program_progress_ = -1;
};

}  // namespace korvane::term::vt
