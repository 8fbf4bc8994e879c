/*
 * Checks that text from outside can be shown without control or direction-changing characters
 * taking effect, by comparing exact outputs and then by decoding the output for a string of all
 * byte values. The UTF-8 helpers used for that decoding are tested at the end, together with
 * trimming.
 */
#include "common/display_safe.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace korvane {
namespace {

TEST(DisplaySafe, EscapesControlAndBidiAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain host-1.example", "plain host-1.example"},
      {"bell\x07", "bell\\u{7}"},
      {std::string("nul\0x", 5), "nul\\u{0}x"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {"line\nbreak\r", "line\\u{a}break\\u{d}"},
      {"del\x7f", "del\\u{7f}"},
      {"c1\xc2\x85\xc2\x9f", "c1\\u{85}\\u{9f}"},
      {"\xc2\xa0nbsp stays", "\xc2\xa0nbsp stays"},
      {"arabic mark \xd8\x9c", "arabic mark \\u{61c}"},
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\u{200e}\\u{200f}"},
      {"\xe2\x80\xa8\xe2\x80\xae evil", "\\u{2028}\\u{202e} evil"},
      {"\xe2\x80\xa7 and \xe2\x80\xaf stay", "\xe2\x80\xa7 and \xe2\x80\xaf stay"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
      {"\xe2\x81\xa5\xe2\x81\xaa stay", "\xe2\x81\xa5\xe2\x81\xaa stay"},
      {"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xf0\x9f\x98\x80", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"cut \xe6\x97", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      // An escape written by hand stays as the user typed it.
      {"\\u{7}", "\\u{7}"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_safe(c.in), c.out) << c.in;
}

TEST(DisplaySafe, OutputIsAlwaysValidAndSafe) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string out = display_safe(all);
  std::size_t pos = 0;
  while (pos < out.size()) {
    // Decoding moves next past one character, so the loop checks the output character by character
    // and stops at the first invalid position.
    std::size_t next = pos;
    auto c = text::decode_utf8(out, next);
    ASSERT_TRUE(c.has_value()) << pos;
    EXPECT_FALSE(is_display_unsafe(*c)) << std::hex << static_cast<unsigned>(*c);
    pos = next;
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The encoder gives back what the decoder reads, at each length's bounds;
// trailing white space (ASCII and Unicode's) goes, leading and inner stay.
TEST(Utf8Text, EncodesWhatItDecodesAndTrimsTheEnd) {
  for (char32_t c : {char32_t(0), char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFD),
                     char32_t(0xFFFF), char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string s;
    text::append_utf8(s, c);
    std::size_t pos = 0;
    EXPECT_EQ(text::decode_utf8(s, pos), c) << std::hex << std::uint32_t(c);
    // The decoder must use up all the bytes written, for example one for 0x7F, two for 0x80 and
    // four for 0x10000.
    EXPECT_EQ(pos, s.size());
  }
  EXPECT_EQ(text::trim_end("  a b \t\n\xc2\xa0\xe3\x80\x80"), "  a b");
  EXPECT_EQ(text::trim_end("x\xff "), "x\xff");  // an invalid byte is no space
  EXPECT_EQ(text::trim_end(" \n"), "");
  EXPECT_EQ(text::trim(" \xe2\x80\x83 a \xe2\x80\x83"), "a");
}

}  // namespace
}  // namespace korvane
