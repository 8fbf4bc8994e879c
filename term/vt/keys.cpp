#include "term/vt/keys.h"

#include <fmt/format.h>

#include <optional>

#include "term/vt/terminal.h"
#include "term/vt/text_util.h"

namespace korvane::term::vt {
namespace {

// xterm's modifier parameter: 1 + shift 1 + alt 2 + ctrl 4 + meta 8.
int xterm_mod(uint16_t m) {
  return 1 + ((m & kModShift) ? 1 : 0) + ((m & kModAlt) ? 2 : 0) + ((m & kModCtrl) ? 4 : 0) + ((m & kModSuper) ? 8 : 0);
}

struct Special {
  Key key;
  char final;        // CSI final for letter forms, '~' for number forms
  int number;        // for '~' forms (and kitty's code for the others)
  bool ss3_plain;    // sent as SS3 when unmodified (F1-F4), or in app cursor mode (arrows)
};

constexpr Special kSpecials[] = {
    {Key::up, 'A', 1, false},    {Key::down, 'B', 1, false},     {Key::right, 'C', 1, false},
    {Key::left, 'D', 1, false},  {Key::home, 'H', 1, false},     {Key::end, 'F', 1, false},
    {Key::insert, '~', 2, false}, {Key::delete_, '~', 3, false}, {Key::page_up, '~', 5, false},
    {Key::page_down, '~', 6, false}, {Key::f1, 'P', 1, true},    {Key::f2, 'Q', 1, true},
    {Key::f3, 'R', 1, true},     {Key::f4, 'S', 1, true},        {Key::f5, '~', 15, false},
    {Key::f6, '~', 17, false},   {Key::f7, '~', 18, false},      {Key::f8, '~', 19, false},
    {Key::f9, '~', 20, false},   {Key::f10, '~', 21, false},     {Key::f11, '~', 23, false},
    {Key::f12, '~', 24, false},
};

const Special* special(Key k) {
  for (const auto& s : kSpecials)
    if (s.key == k) return &s;
  return nullptr;
}

std::string special_legacy(const Special& s, uint16_t mods, const KeyModes& m) {
  const bool cursor = s.key >= Key::up && s.key <= Key::end;
  if (mods == 0) {
    if (s.final == '~') return fmt::format("\x1b[{}~", s.number);
    if (s.ss3_plain || (cursor && m.cursor_keys_app)) return fmt::format("\x1bO{}", s.final);
    return fmt::format("\x1b[{}", s.final);
  }
  if (s.final == '~') return fmt::format("\x1b[{};{}~", s.number, xterm_mod(mods));
  return fmt::format("\x1b[1;{}{}", xterm_mod(mods), s.final);
}

// kitty's code points for the keys that have no text.
int kitty_code(Key k) {
  switch (k) {
    case Key::enter: case Key::kp_enter: return 13;
    case Key::tab: return 9;
    case Key::backspace: return 127;
    case Key::escape: return 27;
    case Key::space: return 32;
    default: return 0;
  }
}

bool keypad_operator(Key k) { return k >= Key::kp_add && k <= Key::kp_divide; }

std::string kitty_encode(const KeyEvent& key, const KeyModes& m) {
  // The keypad's operators report as the characters they type.
  KeyEvent ev = key;
  if (keypad_operator(ev.key)) ev.key = Key::character;
  const uint8_t f = m.kitty_flags;
  const bool all = f & 8;
  const bool types = f & 2;
  if (ev.action == KeyAction::release && !types) return {};
  // kitty modifiers: 1 + shift 1 + alt 2 + ctrl 4 + super 8.
  const int mod = 1 + ((ev.mods & kModShift) ? 1 : 0) + ((ev.mods & kModAlt) ? 2 : 0) +
                  ((ev.mods & kModCtrl) ? 4 : 0) + ((ev.mods & kModSuper) ? 8 : 0);
  const int type = ev.action == KeyAction::press ? 1 : ev.action == KeyAction::repeat ? 2 : 3;
  std::string modfield;
  if (mod != 1 || type != 1) modfield = type != 1 ? fmt::format("{}:{}", mod, type) : fmt::format("{}", mod);

  if (const Special* s = special(ev.key)) {
    if (!all && mod == 1 && type == 1) return special_legacy(*s, 0, m);
    const std::string mf = modfield.empty() ? std::string() : modfield;
    if (s->final == '~') return fmt::format("\x1b[{}{}{}~", s->number, mf.empty() ? "" : ";", mf);
    if (mf.empty()) return fmt::format("\x1b[{}", s->final);
    return fmt::format("\x1b[1;{}{}", mf, s->final);
  }
  int code = ev.key == Key::character ? int(ev.codepoint) : kitty_code(ev.key);
  if (code == 0) return {};
  if (code >= 'A' && code <= 'Z') code += 32;  // the unshifted key
  const bool text_key = ev.key == Key::character || ev.key == Key::space;
  // Without "report all keys", plain text and the plain Enter/Tab/Backspace
  // keys stay as legacy bytes.
  if (!all && type != 3) {
    const bool only_shift = (ev.mods & ~kModShift) == 0;
    if (text_key && only_shift && !ev.text.empty()) return std::string(ev.text);
    if (!text_key && ev.key != Key::escape && ev.mods == 0) {
      return ev.key == Key::enter || ev.key == Key::kp_enter ? "\r" : ev.key == Key::tab ? "\t" : "\x7f";
    }
  }
  std::string out = fmt::format("\x1b[{}", code);
  // Report alternate keys: the shifted key after the base key.
  if ((f & 4) && (ev.mods & kModShift) && !ev.text.empty()) {
    uint32_t shifted = uint8_t(ev.text[0]);
    if (shifted >= 0x80) {
      const int len = shifted < 0xE0 ? 2 : shifted < 0xF0 ? 3 : 4;
      shifted &= (0xFF >> (len + 1));
      for (int k = 1; k < len && size_t(k) < ev.text.size(); ++k) shifted = (shifted << 6) | (uint8_t(ev.text[size_t(k)]) & 0x3F);
    }
    if (shifted != uint32_t(code) && shifted >= 0x20) out += fmt::format(":{}", shifted);
  }
  std::string text_field;
  if ((f & 16) && !ev.text.empty() && type != 3) {
    // Associated text as code points.
    std::string_view t = ev.text;
    size_t i = 0;
    while (i < t.size()) {
      uint32_t cp = uint8_t(t[i]);
      int len = cp < 0x80 ? 1 : cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
      if (len > 1) {
        cp &= (0xFF >> (len + 1));
        for (int k = 1; k < len && i + size_t(k) < t.size(); ++k) cp = (cp << 6) | (uint8_t(t[i + size_t(k)]) & 0x3F);
      }
      if (cp >= 0x20 && cp != 0x7F) text_field += (text_field.empty() ? "" : ":") + std::to_string(cp);
      i += size_t(len);
    }
  }
  if (!modfield.empty() || !text_field.empty()) out += ";" + modfield;
  if (!text_field.empty()) out += ";" + text_field;
  out += 'u';
  return out;
}

}  // namespace

KeyModes key_modes(const Terminal& t) {
  KeyModes m;
  m.cursor_keys_app = t.mode(Mode::cursor_keys);
  m.keypad_app = t.mode(Mode::keypad_app);
  m.alt_sends_escape = t.mode(Mode::meta_sends_escape) || t.mode(Mode::alt_sends_escape);
  m.backarrow_sends_bs = t.mode(Mode::backarrow_bs);
  if (!t.config().legacy_keys_only) {
    m.modify_other_keys = t.modify_other_keys();
    m.kitty_flags = t.kitty_flags();
  }
  return m;
}

namespace {
// What Ctrl makes of a character, as X's key lookup (and so xterm) has it:
// '@' to '~' and space to 0x00-0x1F, the digits 2-8 to NUL, ESC-US and DEL,
// '/' to US and '?' to DEL.
std::optional<char> control_form(uint32_t c) {
  if ((c >= '@' && c <= '~') || c == ' ') return char(c & 0x1F);
  if (c == '2') return '\0';
  if (c >= '3' && c <= '7') return char(c - '3' + 0x1B);
  if (c == '8' || c == '?') return '\x7f';
  if (c == '/') return '\x1f';
  return std::nullopt;
}
}  // namespace

std::string encode_key(const KeyEvent& ev, const KeyModes& m) {
  if (m.kitty_flags) return kitty_encode(ev, m);
  if (ev.action == KeyAction::release) return {};
  const uint16_t mods = ev.mods;
  const std::string esc = (mods & kModAlt) && m.alt_sends_escape ? "\x1b" : "";
  if (const Special* s = special(ev.key)) return special_legacy(*s, mods, m);
  switch (ev.key) {
    case Key::enter:
    case Key::kp_enter:
      if (ev.key == Key::kp_enter && m.keypad_app && mods == 0) return "\x1bOM";
      return esc + "\r";
    case Key::kp_add:
    case Key::kp_subtract:
    case Key::kp_multiply:
    case Key::kp_divide:
      // xterm's application keypad: SS3 and the key's letter.
      if (m.keypad_app && mods == 0) return std::string("\x1bO") + "kmjo"[int(ev.key) - int(Key::kp_add)];
      break;
    case Key::tab:
      if (mods & kModShift) return "\x1b[Z";
      return esc + "\t";
    case Key::backspace:
      if (mods & kModCtrl) return esc + (m.backarrow_sends_bs ? "\x7f" : "\x08");
      return esc + (m.backarrow_sends_bs ? "\x08" : "\x7f");
    case Key::escape: return esc + "\x1b";
    case Key::space:
      if (mods & kModCtrl) return esc + std::string(1, '\0');
      return esc + " ";
    case Key::character: break;
    default: return {};
  }
  const uint32_t cp = ev.codepoint;
  // The character the key makes with Shift (Ctrl+Shift+6 is Ctrl+^), the
  // key's own when the text is gone to a control character.
  const uint32_t shifted = ev.text.size() == 1 && uint8_t(ev.text[0]) >= 0x20 && uint8_t(ev.text[0]) < 0x7F
                               ? uint32_t(uint8_t(ev.text[0]))
                               : cp;
  const auto ctrl_form = control_form(shifted);
  // modifyOtherKeys: level 2 reports every modified key, level 1 those that
  // have no legacy form.
  const bool ctrl = mods & kModCtrl;
  if (m.modify_other_keys == 2 && (mods & (kModCtrl | kModAlt | kModSuper))) {
    return fmt::format("\x1b[27;{};{}~", xterm_mod(mods), cp);
  }
  if (m.modify_other_keys == 1 && ctrl && !ctrl_form) {
    return fmt::format("\x1b[27;{};{}~", xterm_mod(mods), cp);
  }
  if (ctrl && ctrl_form) return esc + std::string(1, *ctrl_form);
  if (!ev.text.empty()) return esc + std::string(ev.text);
  std::string out = esc;
  append_utf8(out, cp);
  return out;
}

std::string encode_text(std::string_view text, const KeyModes& m) {
  std::string out;
  if (!(m.kitty_flags & 8)) {
    for (char c : text) out += c == '\n' ? '\r' : c;
    return out;
  }
  // Control characters as themselves. Other text: with associated text
  // (flag 16) runs as "CSI 0 ; ; cps u"; without it one "CSI cp u" per
  // character, since a bare "CSI 0 u" would carry nothing.
  const bool with_text = m.kitty_flags & 16;
  std::string cps;
  auto flush = [&] {
    if (!cps.empty()) out += "\x1b[0;;" + cps + "u";
    cps.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto b = uint8_t(text[i]);
    if (b < 0x20 || b == 0x7F) {
      flush();
      out += b == '\n' ? '\r' : char(b);
      ++i;
      continue;
    }
    const uint32_t cp = next_utf8(text, i);
    if (cp >= 0x80 && cp < 0xA0) {
      flush();
      append_utf8(out, cp);
    } else if (with_text) {
      cps += (cps.empty() ? "" : ":") + std::to_string(cp);
    } else {
      out += fmt::format("\x1b[{}u", cp);
    }
  }
  flush();
  return out;
}

namespace {
bool control_cp(uint32_t cp) { return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp < 0xA0); }
}  // namespace

PasteCheck check_paste(std::string_view text) {
  PasteCheck c;
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = next_utf8(text, i);
    if (cp == '\n' || (cp == '\r' && !(i < text.size() && text[i] == '\n'))) {
      c.multiline = true;
      if (c.lines != UINT32_MAX) ++c.lines;
    }
    if (control_cp(cp)) c.controls = true;
  }
  return c;
}

std::string paste_preview(std::string_view text, size_t max_bytes, size_t max_lines) {
  std::string out;
  size_t lines = 1;
  for (size_t i = 0; i < text.size();) {
    if (out.size() >= max_bytes || lines > max_lines) {
      out += "\u2026";
      break;
    }
    const uint32_t cp = next_utf8(text, i);
    if (cp == '\r' && i < text.size() && text[i] == '\n') continue;
    if (cp == '\n' || cp == '\r') {
      ++lines;
      if (lines > max_lines) continue;
      out += '\n';
    } else if (control_cp(cp) || cp == 0xFFFD) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

std::string encode_focus(bool gained) { return gained ? "\x1b[I" : "\x1b[O"; }

PasteResult encode_paste(std::string_view text, bool bracketed, bool allow_unsafe, std::string& out) {
  out.clear();
  bool unsafe = false;
  const PasteCheck check = check_paste(text);
  if (check.controls || (!bracketed && check.multiline)) unsafe = true;
  if (unsafe && !allow_unsafe) return PasteResult::refused;
  if (bracketed) out += "\x1b[200~";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Never let pasted bytes end the bracket early.
    if (bracketed && c == '\x1b') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += c == '\n' ? '\r' : c;
  }
  if (bracketed) out += "\x1b[201~";
  return PasteResult::ok;
}

}  // namespace korvane::term::vt
