// Control sequences (CSI): cursor movement, editing, modes and reports.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "term/vt/state.h"

namespace korvane::term::vt {

// Picks the handler by marker, then intermediate, then final byte. A combination that no test
// matches changes nothing but cluster_prev_.
void State::csi_dispatch(const Sequence& s) {
  cluster_prev_ = 0;
  const char i0 = s.inter[0];
  if (s.marker == 0 && i0 == 0) {
    // n falls back to 1, which suits counts and one-based positions. Cases where 0 is a choice of
    // its own, such as J, K, c and g, read raw(0) instead.
    const int n = s.param(0, 1);
    switch (s.final) {
      case '@': insert_chars(n); return;
      case 'A': {
        // The top margin stops the cursor only when it starts at or below it. With top_ = 5,
        // moving up 10 from row 7 ends at 5, but from row 3 it ends at 0.
        const int lim = cy_ >= top_ ? top_ : 0;
        move_to(cx_, std::max(cy_ - n, lim));
        return;
      }
      case 'B': case 'e': {
        // The bottom margin works the same way: a cursor already past it can go on to the last row
        // of the screen.
        const int lim = cy_ <= bottom_ ? bottom_ : rows_ - 1;
        move_to(cx_, std::min(cy_ + n, lim));
        return;
      }
      case 'C': case 'a': move_to(cx_ + n, cy_); return;
      case 'D': move_to(cx_ - n, cy_); return;
      case 'E': {
        const int lim = cy_ <= bottom_ ? bottom_ : rows_ - 1;
        move_to(0, std::min(cy_ + n, lim));
        return;
      }
      case 'F': {
        const int lim = cy_ >= top_ ? top_ : 0;
        move_to(0, std::max(cy_ - n, lim));
        return;
      }
      case 'G': case '`': move_to(n - 1, cy_); return;
      // The parameters come as row then column, both one-based, but move_to_origin takes x first:
      // 5;10 becomes (9, 4).
      case 'H': case 'f': move_to_origin(s.param(1, 1) - 1, s.param(0, 1) - 1); return;
      case 'I': tab_forward(n); return;
      case 'J': erase_display(s.raw(0)); return;
      case 'K': erase_line(s.raw(0)); return;
      case 'L': insert_lines(n); return;
      case 'M': delete_lines(n); return;
      case 'P': delete_chars(n); return;
      case 'S': scroll_up(n); return;
      case 'T': scroll_down(n); return;
      case 'X': erase_chars(n); return;
      case 'Z': tab_backward(n); return;
      case 'b': repeat_last(n); return;
      case 'c':
        if (s.raw(0) == 0) reply("\x1b[?62;22c");
        return;
      case 'd': {
        const int y = n - 1;
        if (modes_.get(Mode::origin)) move_to_origin(cx_, y);
        else move_to(cx_, y);
        return;
      }
      case 'g':
        if (s.raw(0) == 0) tabs_.set(cx_, false);
        else if (s.raw(0) == 3) tabs_.clear();
        return;
      case 'h': set_modes(s, true); return;
      case 'l': set_modes(s, false); return;
      case 'm': sgr(s); return;
      case 'n': device_status(s); return;
      case 'r': set_scroll_region(s.param(0, 1) - 1, s.param(1, rows_) - 1); return;
      case 's': save_cursor(); return;
      case 't': window_op(s); return;
      case 'u': restore_cursor(); return;
      default: return;
    }
  }
  if (s.marker == '?' && i0 == 0) {
    switch (s.final) {
      case 'h': set_modes(s, true); return;
      case 'l': set_modes(s, false); return;
      case 'n': device_status(s); return;
      case 'u': kitty_keyboard(s); return;
      case 's':  // XTSAVE
      case 'r': {  // XTRESTORE
        // Each private mode has one saved value, overwritten by the next save and kept after a
        // restore. Modes that are unknown or were never saved are passed over.
        for (int i = 0; i < std::min<int>(s.count, Sequence::kMaxParams); ++i) {
          const auto m = find_mode(uint16_t(s.params[i]), false);
          if (!m) continue;
          if (s.final == 's') {
            saved_modes_[size_t(*m)] = modes_.get(*m);
          } else if (saved_modes_.count(size_t(*m))) {
            // Restoring goes through set_modes with a one-parameter sequence rather than writing
            // the flag, so the side effects run too, such as switching screens or marking rows
            // dirty.
            Sequence one{};
            one.marker = '?';
            one.count = 1;
            one.params[0] = s.params[i];
            set_modes(one, saved_modes_[size_t(*m)]);
          }
        }
        return;
      }
      case 'J': erase_display(s.raw(0)); return;  // selective erase: no protected cells here
      case 'K': erase_line(s.raw(0)); return;
      default: return;
    }
  }
  if (i0 == '$' && s.final == 'p') {
    report_mode(s);
    return;
  }
  if (s.marker == 0 && i0 == ' ' && s.final == 'q') {
    const int v = s.raw(0);
    if (v == 0) {
      cursor_style_ = default_cursor_style_;
      cursor_blink_ = default_cursor_blink_;
    } else if (v <= 6) {
      // Styles come in pairs, and the odd number of each blinks: 3 is a blinking underline, 4 a
      // steady one. Values above 6 change nothing.
      cursor_style_ = v <= 2 ? CursorStyle::block : v <= 4 ? CursorStyle::underline : CursorStyle::bar;
      cursor_blink_ = (v % 2) == 1;
    }
    return;
  }
  if (s.marker == 0 && i0 == '!' && s.final == 'p') {
    soft_reset();
    return;
  }
  if (s.marker == '>') {
    switch (s.final) {
      case 'c':
        // Version 277: programs that check it (vim) then choose the SGR mouse
        // encoding, which works past column 223.
        if (s.raw(0) == 0) reply("\x1b[>1;277;0c");
        return;
      case 'q':
        if (s.raw(0) == 0) reply(fmt::format("\x1bP>|{}\x1b\\", config_.version_text));
        return;
      case 'm':
        // XTMODKEYS: only modifyOtherKeys (resource 4) matters here.
        if (s.count == 0 || s.raw(0) == 4) {
          modify_other_keys_ = config_.legacy_keys_only ? 0 : std::clamp(s.raw(1), 0, 2);
        }
        return;
      case 'n':
        if (s.raw(0) == 4) modify_other_keys_ = 0;
        return;
      case 'u': kitty_keyboard(s); return;
      default: return;
    }
  }
  if (s.marker == '=') {
    if (s.final == 'c' && s.raw(0) == 0) {
      reply("\x1bP!|00000000\x1b\\");
    } else if (s.final == 'u') {
      kitty_keyboard(s);
    }
    return;
  }
  if (s.marker == '<' && s.final == 'u') kitty_keyboard(s);
}

// Applies one on/off value to the listed modes in order. Unknown and permanent modes are skipped
// without stopping the rest; modes without a case of their own only store their flag.
void State::set_modes(const Sequence& s, bool on) {
  const bool ansi = s.marker == 0;
  for (int i = 0; i < std::max<int>(s.count, 1) && i < Sequence::kMaxParams; ++i) {
    const auto found = find_mode(uint16_t(s.raw(i)), ansi);
    if (!found) continue;
    const Mode m = *found;
    if (Modes::permanent(m)) continue;
    switch (m) {
      case Mode::origin:
        modes_.set(m, on);
        move_to_origin(0, 0);
        break;
      case Mode::alt_screen_47:
        modes_.set(m, on);
        if (on) enter_alt(false, false);
        else leave_alt(false);
        break;
      case Mode::alt_screen_1047:
        modes_.set(m, on);
        if (on) {
          enter_alt(false, false);
        } else if (screen_.on_alt()) {
          // The alternate grid is blanked on the way out, and only if it is the active one, so a
          // stray reset clears nothing.
          Grid& alt = screen_.alt();
          for (int y = 0; y < rows_; ++y) alt.clear_row(alt.row(y), kDefaultColor);
          leave_alt(false);
        }
        break;
      case Mode::save_cursor_1048:
        // An action rather than a state: no flag is stored for this mode.
        if (on) save_cursor();
        else restore_cursor();
        break;
      case Mode::alt_screen_1049:
        modes_.set(m, on);
        if (on) {
          // Saving comes before the switch, so it is the primary screen's cursor that is saved.
          // Repeating the request on the alternate screen skips both steps.
          if (!screen_.on_alt()) {
            save_cursor();
            enter_alt(true, false);
          }
        } else if (screen_.on_alt()) {
          leave_alt(true);
        }
        break;
      case Mode::reverse_video:
        modes_.set(m, on);
        mark_all_dirty();
        break;
      case Mode::mouse_x10: case Mode::mouse_normal: case Mode::mouse_button: case Mode::mouse_any:
        // One tracking mode at a time.
        for (Mode t : {Mode::mouse_x10, Mode::mouse_normal, Mode::mouse_button, Mode::mouse_any}) modes_.set(t, false);
        // With on false this leaves no tracking at all, even if the mode being reset was not the
        // active one.
        modes_.set(m, on);
        break;
      case Mode::mouse_utf8: case Mode::mouse_sgr: case Mode::mouse_urxvt: case Mode::mouse_sgr_pixels:
        for (Mode t : {Mode::mouse_utf8, Mode::mouse_sgr, Mode::mouse_urxvt, Mode::mouse_sgr_pixels}) modes_.set(t, false);
        modes_.set(m, on);
        break;
      case Mode::autowrap:
        modes_.set(m, on);
        // A wrap left pending must not happen once wrapping is off.
        if (!on) pending_wrap_ = false;
        break;
      case Mode::cursor_visible:
      case Mode::sync_output:
        modes_.set(m, on);
        break;
      case Mode::cursor_blink:
        modes_.set(m, on);
        cursor_blink_ = on;
        break;
      case Mode::in_band_resize:
        modes_.set(m, on);
        // Switching it on reports the current size at once, rows before columns and cells before
        // pixels: 24 by 80 with 8x16 cells gives 24;80;384;640.
        if (on) {
          reply(fmt::format("\x1b[48;{};{};{};{}t", rows_, cols_, rows_ * screen_.cell_height(), cols_ * screen_.cell_width()));
        }
        break;
      default:
        modes_.set(m, on);
        break;
    }
  }
}

// The value is 0 for an unknown mode, 1 for set, 2 for reset, 3 for permanently set and 4 for
// permanently reset. An unknown number still gets its reply.
void State::report_mode(const Sequence& s) {
  const bool ansi = s.marker == 0;
  const int num = s.raw(0);
  int value = 0;
  if (const auto m = find_mode(uint16_t(num), ansi)) {
    const bool on = modes_.get(*m);
    if (Modes::permanent(*m)) value = on ? 3 : 4;
    else value = on ? 1 : 2;
  }
  reply(fmt::format("\x1b[{}{};{}$y", ansi ? "" : "?", num, value));
}

void State::device_status(const Sequence& s) {
  const int what = s.raw(0);
  if (s.marker == 0 && what == 5) {
    reply("\x1b[0n");
  } else if (what == 6) {
    int row = cy_ + 1;
    // Origin mode counts rows from the top margin: with top_ = 5 and cy_ = 7 the row is 3 instead
    // of 8.
    if (modes_.get(Mode::origin)) row = cy_ - top_ + 1;
    reply(fmt::format("\x1b[{}{};{}R", s.marker == '?' ? "?" : "", row, cx_ + 1));
  } else if (s.marker == '?' && what == 996) {
    // Colour scheme: dark when the background is darker than the foreground.
    auto luma = [](uint32_t c) { return ((c >> 16) & 0xFF) * 299 + ((c >> 8) & 0xFF) * 587 + (c & 0xFF) * 114; };
    // The weights add up to 1000, so black is 0 and white 255000. Equal brightness counts as
    // light, and the current colours are compared, not the defaults.
    reply(luma(colors_.bg()) < luma(colors_.fg()) ? "\x1b[?997;1n" : "\x1b[?997;2n");
  }
}

void State::window_op(const Sequence& s) {
  switch (s.raw(0)) {
    case 14: reply(fmt::format("\x1b[4;{};{}t", rows_ * screen_.cell_height(), cols_ * screen_.cell_width())); break;
    case 16: reply(fmt::format("\x1b[6;{};{}t", screen_.cell_height(), screen_.cell_width())); break;
    case 18: reply(fmt::format("\x1b[8;{};{}t", rows_, cols_)); break;
    case 22:
      if (title_stack_.size() < 10) title_stack_.push_back(title_);
      break;
    case 23:
      if (!title_stack_.empty()) {
        title_ = std::move(title_stack_.back());
        title_stack_.pop_back();
        if (sink_) sink_->title(title_);
      }
      break;
    default: break;  // never report the title (20, 21): programs could inject input with it
  }
}

// Query, push, pop and set for the key flags, chosen by the marker. With legacy_keys_only a query
// is still answered, with 0, and the other three do nothing.
void State::kitty_keyboard(const Sequence& s) {
  if (config_.legacy_keys_only) {
    if (s.marker == '?') reply("\x1b[?0u");
    return;
  }
  // Each screen has a stack of its own, indexed by on_alt(). The reference below stays on the
  // entry current on arrival, so push and pop, which move ks.top, index the stack directly.
  KittyStack& ks = kitty_[screen_.on_alt()];
  auto& top = ks.stack[ks.top];
  switch (s.marker) {
    case '?':
      reply(fmt::format("\x1b[?{}u", top));
      break;
    case '>': {
      const uint8_t flags = uint8_t(s.raw(0) & 0x1F);
      if (ks.top + 1 < int(ks.stack.size())) {
        ++ks.top;
      } else {
        // A full stack loses its oldest entry: the rest shift down one and ks.top stays on the
        // last slot.
        std::move(ks.stack.begin() + 1, ks.stack.end(), ks.stack.begin());
      }
      ks.stack[ks.top] = flags;
      break;
    }
    case '<': {
      const int n = s.param(0, 1);
      for (int k = 0; k < n; ++k) {
        // The bottom entry is zeroed but never popped, and the loop ends there, so a huge count
        // costs no more than the stack's depth.
        if (ks.top == 0) {
          ks.stack[0] = 0;
          break;
        }
        ks.stack[ks.top--] = 0;
      }
      break;
    }
    case '=': {
      const uint8_t flags = uint8_t(s.raw(0) & 0x1F);
      // 1 replaces, 2 adds and 3 removes flags; removing 1 from 5 leaves 4. Other values change
      // nothing.
      const int how = s.param(1, 1);
      if (how == 1) top = flags;
      else if (how == 2) top |= flags;
      else if (how == 3) top &= uint8_t(~flags);
      break;
    }
    default: break;
  }
}

}  // namespace korvane::term::vt
