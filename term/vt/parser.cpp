/*
 * Turns a byte stream into handler calls. feed picks by state_: ground text goes to ground_run,
 * which decodes UTF-8 and leaves at ESC, while the other states collect parameters and
 * intermediates in seq_ or string data in str_ until a final byte or terminator triggers a
 * dispatch. All progress lives in members, so a sequence or a character may be split between calls
 * to feed. Batched code points are flushed before any other handler call, which keeps output in
 * stream order.
 */
#include "term/vt/parser.h"

#include <cstring>

namespace korvane::term::vt {

// Drops a half-read sequence or string without dispatching it, and asks for the string's memory
// back, as an APC string can reach 4 MiB.
void Parser::reset() {
  state_ = State::ground;
  str_kind_ = StrKind::none;
  str_.clear();
  str_.shrink_to_fit();
  str_overflow_ = false;
  utf8_need_ = 0;
  ncps_ = 0;
  clear_seq();
}

// Only params[0] needs zeroing: param_byte clears each later slot when a separator opens it, and
// param() and raw() treat an index at or past count as absent.
void Parser::clear_seq() {
  seq_.params[0] = 0;
  seq_.colon_mask = 0;
  seq_.count = 0;
  seq_.marker = 0;
  seq_.inter[0] = seq_.inter[1] = 0;
  seq_.final = 0;
  param_started_ = false;
  seq_bad_ = false;
}

// seq_.count holds the index of the parameter being read plus one once any
// parameter byte was seen.
void Parser::param_byte(uint8_t c) {
  // An empty first parameter still counts: ";5" ends with count 2 and parameters 0 and 5.
  if (seq_.count == 0) seq_.count = 1;
  const int cur = seq_.count - 1;
  if (c >= '0' && c <= '9') {
    if (cur >= Sequence::kMaxParams) return;
    int32_t v = seq_.params[cur] * 10 + (c - '0');
    // Clamping at each digit bounds the next step to 65535 * 10 + 9 = 655359, so int32_t cannot
    // overflow however many digits arrive.
    seq_.params[cur] = v > 65535 ? 65535 : v;
    param_started_ = true;
    return;
  }
  // ';' or ':'
  if (cur < Sequence::kMaxParams && c == ':') seq_.colon_mask |= 1u << cur;
  if (seq_.count < 255) ++seq_.count;
  if (seq_.count <= Sequence::kMaxParams) seq_.params[seq_.count - 1] = 0;
  param_started_ = false;
}

bool Parser::inter_byte(uint8_t c) {
  if (seq_.inter[0] == 0) {
    seq_.inter[0] = char(c);
  } else if (seq_.inter[1] == 0) {
    seq_.inter[1] = char(c);
  } else {
    // A third intermediate byte spoils the sequence: it is still read to its end but not
    // dispatched.
    seq_bad_ = true;
  }
  return !seq_bad_;
}

void Parser::flush_cps(ParserHandler& h) {
  if (ncps_) {
    h.print(cps_, ncps_);
    ncps_ = 0;
  }
}

// The handler gets a view of str_, which is emptied right after the call, so it must copy what it
// keeps. Kinds none and ignore, and overflowed strings, are dropped. A buffer of up to 64 KiB is
// kept for the next string.
void Parser::end_string(ParserHandler& h) {
  if (!str_overflow_) {
    switch (str_kind_) {
      case StrKind::osc: h.osc_dispatch(str_); break;
      case StrKind::dcs: h.dcs_dispatch(seq_, str_); break;
      case StrKind::apc: h.apc_dispatch(str_); break;
      default: break;
    }
  }
  str_.clear();
  if (str_.capacity() > 65536) str_.shrink_to_fit();
  str_overflow_ = false;
  str_kind_ = StrKind::none;
}

// Handles bytes in the ground state until something leaves it; returns how many
// bytes were consumed.
size_t Parser::ground_run(const uint8_t* p, size_t n, ParserHandler& h) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (utf8_need_ == 0) {
      if (c >= 0x20 && c < 0x7F) {
        size_t j = i + 1;
        while (j < n && p[j] >= 0x20 && p[j] < 0x7F) ++j;
        flush_cps(h);
        h.print_ascii(p + i, j - i);
        i = j;
        continue;
      }
      if (c >= 0x80) {
        if (ncps_ == kCpBatch) flush_cps(h);
        if (c >= 0xC2 && c <= 0xDF) {
          utf8_need_ = 1; utf8_cp_ = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
          utf8_need_ = 2; utf8_cp_ = c & 0x0F;
          // The narrowed bounds apply to the second byte only. They rule out overlong forms (E0,
          // F0), surrogates (ED) and values above U+10FFFF (F4).
          if (c == 0xE0) utf8_lo_ = 0xA0;
          if (c == 0xED) utf8_hi_ = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
          utf8_need_ = 3; utf8_cp_ = c & 0x07;
          if (c == 0xF0) utf8_lo_ = 0x90;
          if (c == 0xF4) utf8_hi_ = 0x8F;
        } else {
          // A stray continuation byte, C0, C1 and F5 to FF cannot begin valid UTF-8, so each is
          // replaced at once.
          cps_[ncps_++] = kReplacementChar;
        }
        ++i;
        continue;
      }
    } else {
      if (c >= utf8_lo_ && c <= utf8_hi_) {
        // E2 82 AC builds 0x2, then 0x82, then 0x20AC, the euro sign.
        utf8_cp_ = (utf8_cp_ << 6) | (c & 0x3F);
        utf8_lo_ = 0x80; utf8_hi_ = 0xBF;
        if (--utf8_need_ == 0) {
          if (ncps_ == kCpBatch) flush_cps(h);
          cps_[ncps_++] = utf8_cp_;
        }
        ++i;
        continue;
      }
      // A broken sequence: one replacement for what was read, then this byte anew.
      utf8_need_ = 0; utf8_lo_ = 0x80; utf8_hi_ = 0xBF;
      if (ncps_ == kCpBatch) flush_cps(h);
      cps_[ncps_++] = kReplacementChar;
      continue;
    }
    // C0 control or DEL.
    flush_cps(h);
    ++i;
    if (c == 0x1B) {
      clear_seq();
      state_ = State::escape;
      return i;
    }
    // DEL, CAN and SUB do nothing in plain text; the other C0 controls go to the handler.
    if (c != 0x7F && c != 0x18 && c != 0x1A) h.execute(c);
  }
  return i;
}

void Parser::feed(const uint8_t* p, size_t n, ParserHandler& h) {
  size_t i = 0;
  while (i < n) {
    if (state_ == State::ground) {
      i += ground_run(p + i, n - i, h);
      continue;
    }
    const uint8_t c = p[i++];
    // Controls that act the same in every non-ground state.
    if (c == 0x18 || c == 0x1A) {
      if (state_ != State::string_esc) str_.clear();
      str_overflow_ = false;
      str_kind_ = StrKind::none;
      state_ = State::ground;
      continue;
    }
    switch (state_) {
      case State::ground: break;
      case State::escape:
        if (c == 0x1B) { clear_seq(); break; }
        // C0 controls act at once even inside a sequence, which then carries on where it was.
        if (c < 0x20) { h.execute(c); break; }
        if (c < 0x30) { inter_byte(c); state_ = State::escape_inter; break; }
        if (c == '[') { state_ = State::csi_entry; break; }
        if (c == ']') { state_ = State::osc; str_kind_ = StrKind::osc; break; }
        if (c == 'P') { state_ = State::dcs_entry; break; }
        if (c == '_') { state_ = State::apc; str_kind_ = StrKind::apc; break; }
        if (c == '^' || c == 'X') { state_ = State::sos_pm; str_kind_ = StrKind::ignore; break; }
        if (c < 0x7F) { seq_.final = char(c); h.esc_dispatch(seq_); state_ = State::ground; break; }
        if (c == 0x7F) break;
        state_ = State::ground;
        --i;  // not part of a sequence: read it again as text
        break;
      case State::escape_inter:
        if (c == 0x1B) { clear_seq(); state_ = State::escape; break; }
        if (c < 0x20) { h.execute(c); break; }
        if (c < 0x30) { inter_byte(c); break; }
        if (c < 0x7F) {
          seq_.final = char(c);
          if (!seq_bad_) h.esc_dispatch(seq_);
          state_ = State::ground;
        }
        break;
      case State::csi_entry:
      case State::csi_param:
        if (c == 0x1B) { clear_seq(); state_ = State::escape; break; }
        if (c < 0x20) { h.execute(c); break; }
        if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
          // This call leaves count at 1 or more, so cur in the loop below is never negative.
          param_byte(c);
          // The rest of the parameters in one go, the digits in a local.
          while (i < n) {
            const uint8_t d = p[i];
            if (d >= '0' && d <= '9') {
              const int cur = seq_.count - 1;
              if (cur < Sequence::kMaxParams) {
                int32_t v = seq_.params[cur];
                do {
                  v = v * 10 + (p[i] - '0');
                  if (v > 65535) v = 65535;
                  ++i;
                } while (i < n && p[i] >= '0' && p[i] <= '9');
                seq_.params[cur] = v;
                param_started_ = true;
              } else {
                ++i;
              }
            } else if (d == ';' || d == ':') {
              param_byte(d);
              ++i;
            } else {
              break;
            }
          }
          state_ = State::csi_param;
          break;
        }
        if (c >= 0x3C && c <= 0x3F) {
          // A marker counts only as the first byte: "?25" sets it, while "25?" makes the sequence
          // ignored up to its final byte.
          if (state_ == State::csi_entry) { seq_.marker = char(c); state_ = State::csi_param; }
          else state_ = State::csi_ignore;
          break;
        }
        if (c < 0x30) { inter_byte(c); state_ = State::csi_inter; break; }
        if (c < 0x7F) {
          seq_.final = char(c);
          if (!seq_bad_) h.csi_dispatch(seq_);
          state_ = State::ground;
        }
        break;
      case State::csi_inter:
        if (c == 0x1B) { clear_seq(); state_ = State::escape; break; }
        if (c < 0x20) { h.execute(c); break; }
        if (c < 0x30) { inter_byte(c); break; }
        if (c < 0x40) { state_ = State::csi_ignore; break; }
        if (c < 0x7F) {
          seq_.final = char(c);
          if (!seq_bad_) h.csi_dispatch(seq_);
          state_ = State::ground;
        }
        break;
      case State::csi_ignore:
        if (c == 0x1B) { clear_seq(); state_ = State::escape; break; }
        if (c < 0x20) { h.execute(c); break; }
        // The final byte is swallowed too; leaving earlier would print the rest of the sequence as
        // text.
        if (c >= 0x40 && c < 0x7F) state_ = State::ground;
        break;
      case State::dcs_entry:
      case State::dcs_param:
        if (c == 0x1B) { clear_seq(); state_ = State::escape; break; }
        if (c < 0x20) break;
        if ((c >= '0' && c <= '9') || c == ';' || c == ':') { param_byte(c); state_ = State::dcs_param; break; }
        if (c >= 0x3C && c <= 0x3F) {
          // dcs_ignore goes with StrKind::ignore, so that the body is swallowed up to its
          // terminator and end_string then dispatches nothing.
          if (state_ == State::dcs_entry) { seq_.marker = char(c); state_ = State::dcs_param; }
          else { state_ = State::dcs_ignore; str_kind_ = StrKind::ignore; }
          break;
        }
        if (c < 0x30) { inter_byte(c); state_ = State::dcs_inter; break; }
        if (c < 0x7F) {
          seq_.final = char(c);
          str_.clear();
          str_kind_ = seq_bad_ ? StrKind::ignore : StrKind::dcs;
          state_ = seq_bad_ ? State::dcs_ignore : State::dcs_pass;
        }
        break;
      case State::dcs_inter:
        if (c == 0x1B) { clear_seq(); state_ = State::escape; break; }
        if (c < 0x20) break;
        if (c < 0x30) { inter_byte(c); break; }
        if (c < 0x40) { state_ = State::dcs_ignore; str_kind_ = StrKind::ignore; break; }
        if (c < 0x7F) {
          seq_.final = char(c);
          str_.clear();
          str_kind_ = seq_bad_ ? StrKind::ignore : StrKind::dcs;
          state_ = seq_bad_ ? State::dcs_ignore : State::dcs_pass;
        }
        break;
      case State::dcs_pass:
      case State::dcs_ignore:
      case State::osc:
      case State::apc:
      case State::sos_pm: {
        if (c == 0x1B) { state_ = State::string_esc; break; }
        // BEL closes an OSC string only; in DCS data it is stored, and in the other strings it is
        // skipped below.
        if (c == 0x07 && state_ == State::osc) { end_string(h); state_ = State::ground; break; }
        if (c < 0x20 && state_ != State::dcs_pass) break;
        if (str_kind_ == StrKind::ignore || str_overflow_) break;
        const size_t limit = state_ == State::osc ? kMaxOsc : state_ == State::apc ? kMaxApc : kMaxDcs;
        // Take the rest of a plain run at once.
        size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] != 0x1B) ++j;
        // The 1 stands for c itself. The test comes before the append, so str_ never grows past
        // limit, and after an overflow the rest is skipped until the string ends.
        if (str_.size() + 1 + (j - i) > limit) {
          str_overflow_ = true;
          str_.clear();
        } else {
          str_.push_back(char(c));
          str_.append(reinterpret_cast<const char*>(p + i), j - i);
        }
        i = j;
        break;
      }
      case State::string_esc:
        // Dispatch comes before clear_seq, since a DCS handler is given the header still held in
        // seq_.
        end_string(h);
        clear_seq();
        state_ = State::ground;
        if (c != '\\') {
          // The string ended without its terminator: this ESC starts a new sequence.
          state_ = State::escape;
          // c was taken in this same call, so stepping back cannot underflow i.
          --i;
        }
        break;
    }
  }
  // Nothing stays batched between calls, so the handler has seen every complete character once
  // feed returns.
  flush_cps(h);
}

}  // namespace korvane::term::vt
