// Key, text, paste, focus and mouse encoding, each against the terminal modes
// that programs set.
#include <gtest/gtest.h>

#include "term/vt/keys.h"
#include "term/vt/mouse.h"
#include "term/vt/terminal.h"
#include "term/vt/tests/case_runner.h"

namespace korvane::term::vt {
namespace {

// setup is in the escaped notation of the case files and is written as program output, so modes
// are reached through the same sequences a program would send.
std::unique_ptr<Terminal> make(const std::string& setup, bool legacy = false) {
  Config cfg;
  cfg.legacy_keys_only = legacy;
  auto t = std::move(*Terminal::create(cfg));
  t->write(testing::unescape(setup));
  return t;
}

struct KeyCase {
  const char* setup;
  KeyEvent ev;
  const char* want;
};

KeyEvent ch(uint32_t cp, const char* text, uint16_t mods = 0, KeyAction a = KeyAction::press) {
  return KeyEvent{Key::character, cp, text, mods, a};
}
KeyEvent key(Key k, uint16_t mods = 0, KeyAction a = KeyAction::press) { return KeyEvent{k, 0, {}, mods, a}; }

TEST(KeyEncoding, Table) {
  // The modifier parameter is 1 plus shift 1, alt 2 and ctrl 4, so shift and alt on an arrow give
  // 1;4. In the legacy form ctrl keeps the low five bits of a letter: c, 0x63, becomes 0x03. The
  // kitty setups add up flags: 1 tells ambiguous keys apart, 2 reports releases, 4 adds the
  // shifted key, 8 escapes plain characters too and 16 appends the text. Hence 13 gives 97:65 for
  // a shifted a, and 24 gives a trailing 65.
  const KeyCase cases[] = {
      {"", ch('a', "a"), "a"},
      {"", ch('a', "A", kModShift), "A"},
      {"", ch('c', "c", kModCtrl), "\\x03"},
      {"", ch('a', "a", kModAlt), "\\ea"},
      {"", ch('[', "[", kModCtrl), "\\e"},
      {"", ch('?', "?", kModCtrl), "\\x7f"},
      // Ctrl over digits and symbols as X's key lookup maps them; the window
      // sends the unshifted key and the text Shift made of it (none for a letter).
      {"", ch('c', "", kModCtrl), "\\x03"},
      {"", ch('2', "2", kModCtrl), "\\x00"},
      {"", ch('3', "3", kModCtrl), "\\e"},
      {"", ch('6', "6", kModCtrl), "\\x1e"},
      {"", ch('8', "8", kModCtrl), "\\x7f"},
      {"", ch('/', "/", kModCtrl), "\\x1f"},
      {"", ch('`', "`", kModCtrl), "\\x00"},
      {"", ch('6', "^", kModCtrl | kModShift), "\\x1e"},
      {"", ch('-', "_", kModCtrl | kModShift), "\\x1f"},
      {"", ch('6', "6", kModCtrl | kModAlt), "\\e\\x1e"},
      {"", ch('1', "1", kModCtrl), "1"},
      {"", ch(0xe9, "\xc3\xa9"), "\xc3\xa9"},
      {"", key(Key::enter), "\\r"},
      {"", key(Key::tab, kModShift), "\\e[Z"},
      {"", key(Key::backspace), "\\x7f"},
      {"", key(Key::backspace, kModCtrl), "\\b"},
      {"", key(Key::up), "\\e[A"},
      {"\\e[?1h", key(Key::up), "\\eOA"},
      {"\\e[?1h", key(Key::up, kModCtrl), "\\e[1;5A"},
      {"", key(Key::left, kModShift | kModAlt), "\\e[1;4D"},
      {"", key(Key::home), "\\e[H"},
      {"", key(Key::delete_), "\\e[3~"},
      {"", key(Key::page_down, kModCtrl), "\\e[6;5~"},
      {"", key(Key::f1), "\\eOP"},
      {"", key(Key::f1, kModShift), "\\e[1;2P"},
      {"", key(Key::f5), "\\e[15~"},
      {"", key(Key::f12, kModAlt), "\\e[24;3~"},
      {"", key(Key::up, 0, KeyAction::release), ""},
      // The keypad: plain until the application keypad (ESC =), then xterm's SS3 forms.
      {"", key(Key::kp_enter), "\\r"},
      {"", KeyEvent{Key::kp_add, '+', "+"}, "+"},
      {"\\e=", key(Key::kp_enter), "\\eOM"},
      {"\\e=", KeyEvent{Key::kp_add, '+', "+"}, "\\eOk"},
      {"\\e=", KeyEvent{Key::kp_subtract, '-', "-"}, "\\eOm"},
      {"\\e=", KeyEvent{Key::kp_multiply, '*', "*"}, "\\eOj"},
      {"\\e=", KeyEvent{Key::kp_divide, '/', "/"}, "\\eOo"},
      {"\\e=\\e>", KeyEvent{Key::kp_divide, '/', "/"}, "/"},
      {"\\e=", KeyEvent{Key::kp_add, '+', "+", kModCtrl}, "+"},
      {"\\e[>1u", KeyEvent{Key::kp_add, '+', "+"}, "+"},
      // modifyOtherKeys
      {"\\e[>4;1m", ch('1', "1", kModCtrl), "\\e[27;5;49~"},
      {"\\e[>4;1m", ch('c', "c", kModCtrl), "\\x03"},
      {"\\e[>4;2m", ch('c', "c", kModCtrl), "\\e[27;5;99~"},
      {"\\e[>4;2m", ch('a', "a"), "a"},
      // kitty keyboard
      {"\\e[>1u", key(Key::escape), "\\e[27u"},
      {"\\e[>1u", ch('c', "c", kModCtrl), "\\e[99;5u"},
      {"\\e[>1u", ch('a', "a"), "a"},
      {"\\e[>1u", key(Key::enter), "\\r"},
      {"\\e[>1u", key(Key::enter, kModShift), "\\e[13;2u"},
      {"\\e[>1u", ch('a', "a", 0, KeyAction::release), ""},
      {"\\e[>3u", ch('a', "a", 0, KeyAction::release), "\\e[97;1:3u"},
      {"\\e[>8u", ch('a', "a"), "\\e[97u"},
      {"\\e[>24u", ch('a', "A", kModShift), "\\e[97;2;65u"},
      {"\\e[>8u", key(Key::up), "\\e[A"},
      {"\\e[>8u", key(Key::up, kModCtrl), "\\e[1;5A"},
      {"\\e[>1u", key(Key::f5, kModCtrl), "\\e[15;5~"},
      {"\\e[>13u", ch('a', "A", kModShift), "\\e[97:65;2u"},
      {"\\e[>13u", ch('1', "!", kModShift | kModCtrl), "\\e[49:33;6u"},
  };
  for (const auto& c : cases) {
    auto t = make(c.setup);
    // std::string compares lengths as well, so the expected \x00 is a real one-byte string and not
    // an empty one.
    EXPECT_EQ(encode_key(c.ev, key_modes(*t)), testing::unescape(c.want)) << "setup " << c.setup << " want " << c.want;
  }
}

// The same setups turn ctrl+c into 99;5u and 27;5;99~ in the table above; with legacy keys only it
// stays the control byte 0x03, and the pushed kitty flags read back as zero.
TEST(KeyEncoding, LegacyOnlyIgnoresKittyAndModifyOtherKeys) {
  auto t = make("\\e[>1u\\e[>4;2m", true);
  EXPECT_EQ(t->kitty_flags(), 0);
  EXPECT_EQ(encode_key(ch('c', "c", kModCtrl), key_modes(*t)), "\x03");
}

TEST(TextEncoding, LineFeedsAndKittyRuns) {
  KeyModes plain;
  EXPECT_EQ(encode_text("a\nb", plain), "a\rb");
  KeyModes all;
  all.kitty_flags = 8;
  // Without associated text each character keeps its code point.
  EXPECT_EQ(encode_text("ab\n", all), "\x1b[97u\x1b[98u\r");
  all.kitty_flags = 8 | 16;
  // With text reported, a run of characters shares one sequence whose key is 0 and whose text
  // lists the code points, 97:98 for ab. The tab ends the run and goes out as itself, so c starts
  // a new one.
  EXPECT_EQ(encode_text("ab\tc", all), "\x1b[0;;97:98u\t\x1b[0;;99u");
}

TEST(PasteEncoding, BracketsAndRefusals) {
  // The second argument says whether brackets are on, the third lets through text that would
  // otherwise be refused. Each successful call replaces what out held.
  std::string out;
  EXPECT_EQ(encode_paste("ls\n", true, false, out), PasteResult::ok);
  EXPECT_EQ(out, "\x1b[200~ls\r\x1b[201~");
  // Without brackets a line break would run the command at once.
  EXPECT_EQ(encode_paste("rm -rf x\n", false, false, out), PasteResult::refused);
  EXPECT_EQ(encode_paste("rm -rf x\n", false, true, out), PasteResult::ok);
  EXPECT_EQ(out, "rm -rf x\r");
  // An end marker inside the text cannot close the bracket.
  EXPECT_EQ(encode_paste("a\x1b[201~b", true, false, out), PasteResult::refused);
  EXPECT_EQ(encode_paste("a\x1b[201~b", true, true, out), PasteResult::ok);
  // Only the ESC byte is removed, which is enough to turn the inner marker into plain text.
  EXPECT_EQ(out, "\x1b[200~a[201~b\x1b[201~");
  EXPECT_EQ(encode_paste("plain text", false, false, out), PasteResult::ok);
  EXPECT_EQ(out, "plain text");
}

TEST(FocusEncoding, InAndOut) {
  EXPECT_EQ(encode_focus(true), "\x1b[I");
  EXPECT_EQ(encode_focus(false), "\x1b[O");
}

// The numbers in ev are the cell column and row, the pixel x and y, then the modifiers; cells and
// pixels count from 0 and reports from 1.
struct MouseCase {
  const char* setup;
  MouseEvent ev;
  const char* want;
};

TEST(MouseEncoding, Table) {
  using A = MouseAction;
  // The classic form sends button plus 32 and each coordinate plus 33. Shift adds 4 to the button,
  // alt 8, ctrl 16, motion 32, and the wheel starts at 64: right with shift is 2 + 4 + 32 = 38, an
  // ampersand, and column 2 is 35, a #. Column 300 would be 333, too large for one byte, so
  // nothing is sent unless mode 1006 writes it as decimal 301 or mode 1005 as UTF-8. Mode 9
  // reports presses only, without modifiers. With 1007 the wheel becomes arrow keys, on the
  // alternate screen only.
  const MouseCase cases[] = {
      {"", {A::press, kButtonLeft, 0, 0, 0, 0, 0}, ""},
      {"\\e[?9h", {A::press, kButtonLeft, 2, 3, 0, 0, kModCtrl}, "\\e[M #$"},
      {"\\e[?9h", {A::release, kButtonLeft, 2, 3, 0, 0, 0}, ""},
      {"\\e[?1000h", {A::press, kButtonRight, 0, 0, 0, 0, kModShift}, "\\e[M&!!"},
      {"\\e[?1000h", {A::release, kButtonRight, 0, 0, 0, 0, 0}, "\\e[M#!!"},
      {"\\e[?1000h", {A::motion, kButtonLeft, 0, 0, 0, 0, 0}, ""},
      {"\\e[?1002h", {A::motion, kButtonLeft, 1, 1, 0, 0, 0}, "\\e[M@\"\""},
      {"\\e[?1002h", {A::motion, kButtonNone, 1, 1, 0, 0, 0}, ""},
      {"\\e[?1003h", {A::motion, kButtonNone, 1, 1, 0, 0, 0}, "\\e[MC\"\""},
      {"\\e[?1000h", {A::press, kWheelUp, 0, 0, 0, 0, 0}, "\\e[M`!!"},
      {"\\e[?1000h", {A::press, kButtonLeft, 300, 0, 0, 0, 0}, ""},
      {"\\e[?1000h\\e[?1006h", {A::press, kButtonLeft, 300, 9, 0, 0, kModAlt}, "\\e[<8;301;10M"},
      {"\\e[?1000h\\e[?1006h", {A::release, kButtonMiddle, 4, 5, 0, 0, 0}, "\\e[<1;5;6m"},
      {"\\e[?1000h\\e[?1015h", {A::press, kButtonLeft, 4, 5, 0, 0, 0}, "\\e[32;5;6M"},
      {"\\e[?1000h\\e[?1016h", {A::press, kButtonLeft, 4, 5, 37, 90, 0}, "\\e[<0;38;91M"},
      {"\\e[?1000h\\e[?1005h", {A::press, kButtonLeft, 300, 0, 0, 0, 0}, "\\e[M \xc5\x8d!"},
      {"\\e[?1007h\\e[?1049h", {A::press, kWheelUp, 0, 0, 0, 0, 0}, "\\e[A"},
      {"\\e[?1007h\\e[?1049h\\e[?1h", {A::press, kWheelDown, 0, 0, 0, 0, 0}, "\\eOB"},
      {"\\e[?1007h", {A::press, kWheelUp, 0, 0, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    auto t = make(c.setup);
    EXPECT_EQ(encode_mouse(c.ev, *t), testing::unescape(c.want)) << "setup " << c.setup << " want " << c.want;
  }
}

TEST(PasteCheck, LinesAndControls) {
  // A CRLF pair counts as one break, and a break at the end opens one more line, so a\r\nb\r\n has
  // 3. Tabs and line breaks are not controls; ESC, DEL and U+0085, sent as c2 85, are. One literal
  // is split before its b, which would otherwise be read as another hex digit.
  struct Case {
    std::string text;
    uint32_t lines;
    bool multiline, controls;
  } cases[] = {
      {"ls", 1, false, false},        {"a\nb", 2, true, false},        {"a\r\nb\r\n", 3, true, false},
      {"a\rb", 2, true, false},       {"a\tb", 1, false, false},       {"a\x1b[0m", 1, false, true},
      {"a\x7f", 1, false, true},      {"a\xc2\x85" "b", 1, false, true}, {"\xc3\xa9", 1, false, false},
  };
  for (const auto& c : cases) {
    auto r = check_paste(c.text);
    EXPECT_EQ(r.lines, c.lines) << c.text;
    EXPECT_EQ(r.multiline, c.multiline) << c.text;
    EXPECT_EQ(r.controls, c.controls) << c.text;
  }
}

TEST(PasteCheck, PreviewShowsControlsAndIsCapped) {
  EXPECT_EQ(paste_preview("a\x03" "b\r\nc"), "a\\u{3}b\nc");
  EXPECT_EQ(paste_preview("\xc2\x9b" "x"), "\\u{9b}x");
  std::string many;
  for (int i = 0; i < 300; ++i) many += "line\n";
  const std::string p = paste_preview(many);
  // 199 breaks bound the preview to 200 lines of the 300; the ellipsis says that more followed.
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 199);
  EXPECT_TRUE(p.ends_with("\u2026"));
  // The cap is 64 KiB of text, with 8 bytes of room for the ellipsis, which takes 3 in UTF-8.
  EXPECT_LE(paste_preview(std::string(100000, 'x')).size(), 64u * 1024 + 8);
}

}  // namespace
}  // namespace korvane::term::vt
