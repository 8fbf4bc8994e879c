// Key translation as a table: evdev rows, names, AltGr and a German layout
// whose level-0 code points come from a keymap xkbcommon compiles here.
#include <gtest/gtest.h>

#include "desktop/view/key_translate.h"

namespace korvane::desktop::view {
namespace {

using P = PhysicalKey;

// Each row holds a keystroke, its optional dispatch info and the four fields translate_key must
// derive. With info, the evdev code fixes the physical key and the code point fixes unshifted:
// code 26 with 0xFC gives bracket_left and 0xFC. Without it, the key's name has to do, so "["
// gives bracket_left and '['.
TEST(KeyTranslate, Table) {
  struct Case {
    const char* what;
    Keystroke k;
    // nullopt is a keystroke that came without dispatch info. A code point of -1 inside the info
    // means the key has no character, and unshifted is then 0.
    std::optional<DispatchInfo> info;
    // Letters, digits and function keys are reached by offset, so their enumerators must stay
    // consecutive: f12 is f1 + 11. The names f0 and f25 fall outside the range and give
    // unidentified.
    P physical;
    uint32_t unshifted;
    uint16_t mods;
    // The keystroke's own text, except in the ctrl row, where an empty text is filled in with "[".
    std::string text;
  } cases[] = {
      {"evdev row 2", {false, false, false, false, "1", "1"}, DispatchInfo{'1', 2, false}, P::digit_0 + 1, '1', 0, "1"},
      {"evdev q", {false, false, false, false, "q", "q"}, DispatchInfo{'q', 16, false}, P::a + ('q' - 'a'), 'q', 0, "q"},
      {"evdev backslash row", {false, false, false, false, "\\", "\\"}, DispatchInfo{'\\', 43, false}, P::backslash, '\\', 0, "\\"},
      {"space bar", {false, false, false, false, "space", " "}, DispatchInfo{' ', 57, false}, P::space, ' ', 0, " "},
      {"ISO key", {false, false, false, false, "<", "<"}, DispatchInfo{'<', 86, false}, P::intl_backslash, '<', 0, "<"},
      {"German ü key reports [", {false, false, false, false, "udiaeresis", "\xc3\xbc"}, DispatchInfo{0xFC, 26, false},
       P::bracket_left, 0xFC, 0, "\xc3\xbc"},
      {"shift consumed", {false, false, true, false, "a", "A"}, DispatchInfo{'a', 30, true}, P::a, 'a', 1, "A"},
      {"ctrl [ without text", {true, false, false, false, "[", ""}, std::nullopt, P::bracket_left, '[', 2, "["},
      {"no dispatch info", {false, false, false, false, "a", "a"}, std::nullopt, P::a, 'a', 0, "a"},
      {"AltGr alone", {false, false, false, false, "iso_level3_shift", ""}, DispatchInfo{-1, 100, false}, P::level3_shift, 0, 0, ""},
      {"AltGr+q on German", {false, false, false, false, "at", "@"}, DispatchInfo{'q', 16, false}, P::a + ('q' - 'a'), 'q', 0, "@"},
      {"f12", {false, false, false, false, "f12", ""}, std::nullopt, P::f1 + 11, 0, 0, ""},
      {"f25", {false, false, false, false, "f25", ""}, std::nullopt, P::unidentified, 0, 0, ""},
      {"f0", {false, false, false, false, "f0", ""}, std::nullopt, P::unidentified, 0, 0, ""},
      {"enter by name", {false, false, false, false, "enter", ""}, DispatchInfo{-1, 28, false}, P::enter, 0, 0, ""},
  };
  // EXPECT lets the remaining rows run after a failure, and what names the row at fault.
  for (const auto& c : cases) {
    const auto t = translate_key(c.k, false, c.info);
    EXPECT_EQ(t.physical, c.physical) << c.what;
    EXPECT_EQ(t.unshifted, c.unshifted) << c.what;
    EXPECT_EQ(t.mods, c.mods) << c.what;
    EXPECT_EQ(t.text, c.text) << c.what;
  }
  // The 16 comes from the second argument alone: the table has the same keystroke with false and
  // expects mods 0.
  EXPECT_EQ(translate_key({false, false, false, false, "a", "a"}, true, std::nullopt).mods, 16);
}

TEST(KeyTranslate, GermanLevel0FromXkb) {
  auto de = Level0::from_names("de");
  ASSERT_TRUE(de) << "xkbcommon could not compile the German keymap";
  struct Case {
    uint32_t evdev;
    int32_t cp;
  } cases[] = {
      {21, 'z'},   // the key of US "y"
      {44, 'y'},   // and of US "z"
      {26, 0xFC},  // ü
      {39, 0xF6},  // ö
      {12, 0xDF},  // ß
      {16, 'q'},   // AltGr gives @, level 0 is still q
      {86, '<'},
      {1, 0x1B},   // Escape
  };
  for (const auto& c : cases) EXPECT_EQ(de->code_point(c.evdev), c.cp) << c.evdev;
  auto us = Level0::from_names("us");
  ASSERT_TRUE(us);
  // The same codes 21 and 26 under the US layout give 'y' and '[', so the result follows the
  // compiled layout and not the key's position.
  EXPECT_EQ(us->code_point(21), 'y');
  EXPECT_EQ(us->code_point(26), '[');
}

TEST(KeyTranslate, ToTheEmulatorsKeys) {
  auto key = [](P p, std::string text = {}, uint32_t cp = 0) {
    TranslatedKey t;
    t.physical = p;
    t.text = std::move(text);
    t.unshifted = cp;
    return to_key_input(t, vt::KeyAction::press);
  };
  EXPECT_EQ(key(P::tab).key, vt::Key::tab);
  EXPECT_EQ(key(P::f1 + 4).key, vt::Key::f5);
  EXPECT_EQ(key(P::arrow_left).key, vt::Key::left);
  // A key that types text becomes a character with its own code point, 0xFC here, and not the '['
  // of its US position.
  auto u = key(P::bracket_left, "\xc3\xbc", 0xFC);
  EXPECT_EQ(u.key, vt::Key::character);
  EXPECT_EQ(u.codepoint, 0xFCu);
  EXPECT_TRUE(key(P::level3_shift).level3_shift);
  EXPECT_EQ(key(P::unidentified).key, vt::Key::none);
  // unshifted is 0 here, so the code point has to be decoded from the text: C3 A9 gives 0x03 << 6
  // | 0x29 = 0xE9.
  EXPECT_EQ(key(P::unidentified, "\xc3\xa9").codepoint, 0xE9u);  // a dead key's result
}

}  // namespace
}  // namespace korvane::desktop::view
