// The vtdump tool as the differential tests and people use it.
#include <filesystem>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

namespace ts = korvane::testsupport;

TEST(VtDump, PrintsRowsCursorAndStyles) {
  const auto exe = std::filesystem::path(KORVANE_BINARY_DIR) / "tools/vtdump/vtdump";
  KORVANE_REQUIRE_PEER(std::filesystem::exists(exe), "vtdump built in this tree");
  // The escape counts from 1, so 2;5 puts x in the second row after four blanks. The cursor line
  // counts from 0, column first: 5,1. Blanks after "ab" are not printed.
  auto r = ts::run({exe.string(), "--cols", "10", "--rows", "3"}, std::string("ab  \r\n\x1b[2;5Hx"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "ab\n    x\n\ncursor: 5,1\n");
  r = ts::run({exe.string(), "--cols", "10", "--rows", "2", "--styles"}, std::string("\x1b[1;31mA\x1b[0mB"));
  EXPECT_EQ(r.output, "\x1b[1m\x1b[31mA\x1b[0mB\n\ncursor: 2,0\n");
  // Four columns wrap the text after "abcd". Joining prints one line, yet the cursor still stands
  // in the second row.
  r = ts::run({exe.string(), "--cols", "4", "--rows", "2", "--join"}, std::string("abcdef"));
  EXPECT_EQ(r.output, "abcdef\ncursor: 2,1\n");
  r = ts::run({exe.string(), "--cols", "0"}, std::string());
  EXPECT_EQ(r.status, 2);
}

}  // namespace
