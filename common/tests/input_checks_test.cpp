/*
 * Checks three input rules with accepted and refused examples side by side: absolute local paths,
 * shortcut maps and loopback host names. Most refused values differ little from an accepted one,
 * so they mark where each rule ends.
 */
#include "common/input_checks.h"

#include <gtest/gtest.h>

#include <map>

namespace korvane {
namespace {

TEST(LocalPath, Parse) {
  using namespace std::string_literals;
  // Only a whole ".." component is refused, so "/a..b/c" and "/..." pass.
  for (std::string ok : {"/"s, "/a/./b"s, "//a"s, "/a/b/"s, "/a..b/c"s, "/..."s})
    EXPECT_TRUE(local_path::parse(ok)) << ok;
  // The s suffix keeps the zero byte inside "/a\0b"; a plain literal would end there and pass as
  // "/a".
  for (std::string bad : {""s, "relative/path"s, "/a/../b"s, "/.."s, "/a/.."s, "/a\0b"s, "~/x"s}) {
    auto r = local_path::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().key, "core.invalid_input");
  }
}

TEST(Shortcuts, IsValid) {
  using M = std::map<std::string, std::string>;
  EXPECT_TRUE(shortcuts::is_valid(M{}));
  EXPECT_TRUE(shortcuts::is_valid(M{{"new_tab", "ctrl-shift-t"}, {"f2", "f2"}}));
  EXPECT_FALSE(shortcuts::is_valid(M{{"new_tab", "Ctrl-t"}}));
  EXPECT_FALSE(shortcuts::is_valid(M{{"new_tab", "ctrl t"}}));
  EXPECT_FALSE(shortcuts::is_valid(M{{"new_tab", ""}}));
  EXPECT_FALSE(shortcuts::is_valid(M{{"new-tab", "x"}}));
  EXPECT_FALSE(shortcuts::is_valid(M{{std::string(33, 'a'), "x"}}));
  EXPECT_TRUE(shortcuts::is_valid(M{{std::string(32, 'a'), std::string(48, 'x')}}));
  EXPECT_FALSE(shortcuts::is_valid(M{{"a", std::string(49, 'x')}}));
  M big;
  for (int i = 0; i < 33; ++i) big["a" + std::to_string(i)] = "x";
  EXPECT_FALSE(shortcuts::is_valid(big));
  // Takes the map from 33 entries to 32, the largest size accepted.
  big.erase(big.begin());
  EXPECT_TRUE(shortcuts::is_valid(big));
}

TEST(Loopback, Hosts) {
  // Any full 127.x.x.x address counts, but the short form "127.1" does not.
  for (const char* yes : {"localhost", "LOCALHOST", "LocalHost", "127.0.0.1", "127.1.2.3", "127.255.255.255", "::1",
                          "0:0:0:0:0:0:0:1", "0000::0001", "::0:1"})
    EXPECT_TRUE(is_loopback_host(yes)) << yes;
  for (const char* no : {"128.0.0.1", "localhost.example", "", "127.1", "::", "::ffff:127.0.0.1", "[::1]",
                         " 127.0.0.1", "localhost.", "126.0.0.1", "::2"})
    EXPECT_FALSE(is_loopback_host(no)) << no;
}

}  // namespace
}  // namespace korvane
