#pragma once
// The state: cursor, pen, modes, charsets, tab stops and margins. It takes
// the parser's control functions and turns them into edits of the screen,
// answers queries through the sink and hands images to the graphics part.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "term/vt/cell.h"
#include "term/vt/colors.h"
#include "term/vt/config.h"
#include "term/vt/graphics.h"
#include "term/vt/links.h"
#include "term/vt/modes.h"
#include "term/vt/parser.h"
#include "term/vt/screen.h"
#include "term/vt/sink.h"

namespace korvane::term::vt {

enum class CursorStyle : uint8_t { block = 0, bar = 1, underline = 2 };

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
  bool valid = false;
};

class TabStops {
public:
  // Every eighth column.
  void reset(int cols) {
    stops_.assign(size_t(cols), false);
    for (int x = 0; x < cols; x += 8) stops_[size_t(x)] = true;
  }
  // New columns get the default stops; the others keep theirs.
  void resize(int cols) {
    const size_t old = stops_.size();
    stops_.resize(size_t(cols), false);
    for (size_t x = old; x < stops_.size(); ++x) stops_[x] = x % 8 == 0;
  }
  bool at(int x) const { return stops_[size_t(x)]; }
  void set(int x, bool on) { stops_[size_t(x)] = on; }
  void clear() { std::fill(stops_.begin(), stops_.end(), false); }

private:
  std::vector<bool> stops_;
};

// What the state asks of the owner, for the parts it does not hold.
class StateOwner {
public:
  virtual ~StateOwner() = default;
  // RIS (ESC c): every part starts again.
  virtual void full_reset() = 0;
  // Before the alternate screen comes or goes.
  virtual void screen_switching() = 0;
};

class State final : public ParserHandler {
public:
  State(const Config& config, Screen& screen, Graphics& graphics, Colors& colors, LinkTable& links, StateOwner& owner);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void set_sink(Sink* sink) { sink_ = sink; }
  // The screen was resized (before its grids): reflows the cursors with it.
  void resize(int cols, int rows);
  // Everything of its own back to the start, the colours and links too; the
  // sink hears of it last.
  void reset();

  int cursor_x() const { return cx_; }
  int cursor_y() const { return cy_; }
  // The primary screen's cursor row, also while the alternate screen shows.
  int primary_cursor_y() const { return screen_.on_alt() ? primary_cy_ : cy_; }
  bool pending_wrap() const { return pending_wrap_; }
  bool mode(Mode m) const { return modes_.get(m); }
  void set_mode(Mode m, bool on) { modes_.set(m, on); }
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
  uint8_t kitty_flags() const {
    const KittyStack& k = kitty_[screen_.on_alt()];
    return k.stack[k.top];
  }
  int modify_other_keys() const { return modify_other_keys_; }
  std::string_view title() const { return title_; }
  std::string_view working_directory() const { return cwd_; }

  // Cursor and margins inside the screen; empty when fine.
  std::string check_invariants() const;

private:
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
  void mark_all_dirty() { screen_.mark_all_dirty(); }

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

  const Config& config_;
  Screen& screen_;
  Graphics& graphics_;
  Colors& colors_;
  LinkTable& links_;
  StateOwner& owner_;
  Sink* sink_ = nullptr;
  int cols_, rows_;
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
  TabStops tabs_;
  // The last character written, for REP.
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
  uint8_t program_state_ = 0, program_kind_ = 0;
  int8_t program_progress_ = -1;
};

}  // namespace korvane::term::vt
