/*
 * Checks how the text a host prints in answer to the discovery script becomes a record of the
 * tools found there. parse_answer reads the lines between a start and an end marker and drops the
 * values it does not accept; discovery_record then combines the result with paths set for the
 * host. herdr_socket_ok decides separately whether a socket path may be offered, and under which
 * session name. The tests run no script: they pass in strings and hand-filled answers.
 */
#include "mux/discovery.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::mux::discovery {
namespace {

// The line ends belong to the markers: without one, the start is not recognised and the end leaves
// the answer partial.
const std::string kStart = "korvane-discovery 1\n";
const std::string kEnd = "korvane-discovery end\n";

// Pins the length and both ends, so an edit that changes the script's size fails here.
TEST(DiscoveryTest, TheScriptIsTheFixedCommand) {
  EXPECT_EQ(kDiscoveryScript.size(), 763u);
  EXPECT_TRUE(kDiscoveryScript.starts_with("sh -c 'PATH=\"$PATH:$HOME/.local/bin:"));
  EXPECT_TRUE(kDiscoveryScript.ends_with("echo \"korvane-discovery end\"'"));
}

// The first acceptable value of a key wins. For bin.tmux the path with a blank is dropped,
// /usr/bin/tmux is taken and /opt/tmux comes too late; an empty ver.tmux does not block the later
// one. Sockets are the exception and are all collected.
TEST(DiscoveryTest, AnswersWithGreetingsCrlfAndRepeats) {
  const std::string out =
      "Welcome!\r\nkorvane-discovery 0\n" + kStart +
      "uid=+1000\r\nhome=/home/u\r\nbin.tmux=/usr/bin/a b\nbin.tmux=/usr/bin/tmux\nbin.tmux=/opt/tmux\n"
      "ver.tmux=\nver.tmux=tmux 3.3a\nver.herdr=herdr 0.4.1 (abc)\n"
      "sock.herdr=/h/.config/herdr/sessions/b/herdr.sock\nsock.herdr=/h/.config/herdr/herdr.sock\n"
      "sock.herdr=/h/.config/herdr/herdr.sock\n\xff\xfe=bad\nbin.hc=/usr/bin/hc\nBin.herdr=/x\nbin.herdr =/x\n"
      "noequals\r\r\n" + kEnd + "bin.herdr=/after/end\n";
  auto a = parse_answer(out);
  ASSERT_TRUE(a);
  // A leading plus sign is accepted, and the carriage return before the line feed is not part of
  // the value.
  EXPECT_EQ(a->uid, 1000u);
  EXPECT_EQ(a->home, "/home/u");
  EXPECT_EQ(a->tmux_bin, "/usr/bin/tmux");
  EXPECT_EQ(a->tmux_version, "tmux 3.3a");
  EXPECT_EQ(a->herdr_version, "herdr 0.4.1 (abc)");
  EXPECT_EQ(a->hc_bin, "/usr/bin/hc");  // read after the bad UTF-8 line
  // Keys must match exactly, so "Bin.herdr" and "bin.herdr " do not count, and the one correct key
  // stands after the end marker.
  EXPECT_FALSE(a->herdr_bin);
  // In the order printed, a socket found twice listed twice.
  EXPECT_EQ(a->herdr_sockets, (std::vector<std::string>{"/h/.config/herdr/sessions/b/herdr.sock",
                                                         "/h/.config/herdr/herdr.sock", "/h/.config/herdr/herdr.sock"}));
  EXPECT_FALSE(a->partial);
}

TEST(DiscoveryTest, HerdrSocketsTheChooserMayOffer) {
  using Ok = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // One name at the longest accepted length and one a character over it.
  const std::string name64(64, 'n'), name65(65, 'n');
  // A refused path gives nullopt. An accepted one comes back with its session name, or without a
  // name when the socket lies directly in the herdr directory.
  const struct {
    std::string path;
    Ok want;
  } rows[] = {
      {"/h/.config/herdr/sessions/a_b-1.x/herdr.sock", Ok{{"/h/.config/herdr/sessions/a_b-1.x/herdr.sock", "a_b-1.x"}}},
      {"/h/herdr/sessions/" + name64 + "/herdr.sock", Ok{{"/h/herdr/sessions/" + name64 + "/herdr.sock", name64}}},
      {"/h/herdr/sessions/" + name65 + "/herdr.sock", std::nullopt},
      {"/h/herdr/sessions/a b/herdr.sock", std::nullopt},
      {"/h/herdr/sessions//herdr.sock", std::nullopt},
      {"/h/./herdr/herdr.sock", std::nullopt},
      {"/h/../herdr/herdr.sock", std::nullopt},
      {"/herdr/herdr.sock", Ok{{"/herdr/herdr.sock", std::nullopt}}},
      {"/h/.config/herdr/herdr.sock", Ok{{"/h/.config/herdr/herdr.sock", std::nullopt}}},
      {"/tmp/herdr.sock", std::nullopt},
      {"herdr/herdr.sock", std::nullopt},
      {"/h/herdr/herdr.sock;x", std::nullopt},
      {"/h/herdr/x.sock", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(herdr_socket_ok(r.path), r.want) << r.path;
}

TEST(DiscoveryTest, TheHostsRecordFromAnAnswer) {
  DiscoveryAnswer a;
  a.tmux_bin = "/usr/bin/tmux";
  a.herdr_bin = "/usr/bin/herdr";
  a.herdr_version = "herdr 0.4.1 (abc)";
  a.hc_bin = "/usr/bin/hc";
  // A version text without a number still records the tool, but leaves its version unset.
  a.hc_version = "no version here";
  a.herdr_sockets = {"/h/herdr/herdr.sock", "/h/herdr/herdr.sock"};
  a.partial = true;
  auto d = discovery_record("h1", 42, a, {}, {});
  EXPECT_EQ(d.host_id, "h1");
  EXPECT_EQ(d.at, 42);
  EXPECT_TRUE(d.partial);
  EXPECT_FALSE(d.unsupported);
  ASSERT_TRUE(d.tmux);
  EXPECT_EQ(d.tmux->path, "/usr/bin/tmux");
  ASSERT_TRUE(d.herdr_tui);
  // Only the number is kept: "herdr 0.4.1 (abc)" becomes "0.4.1".
  EXPECT_EQ(d.herdr_tui->version, "0.4.1");
  EXPECT_EQ(d.herdr_tui->protocol, 0u);
  EXPECT_EQ(d.herdr_tui->sockets, a.herdr_sockets);  // as printed
  EXPECT_TRUE(d.herdr_tui->methods.empty());
  ASSERT_TRUE(d.herdr_core);
  EXPECT_FALSE(d.herdr_core->version);
  // The host's own paths win; without hc there is no herdr core.
  a.hc_bin.reset();
  d = discovery_record("h1", 42, a, {"/opt/tmux", "/opt/herdr"}, {});
  EXPECT_EQ(d.tmux->path, "/opt/tmux");
  EXPECT_EQ(d.herdr_tui->path, "/opt/herdr");
  EXPECT_FALSE(d.herdr_core);
  // Nothing found: nothing recorded.
  d = discovery_record("h1", 42, DiscoveryAnswer{}, {}, {});
  EXPECT_FALSE(d.tmux || d.herdr_tui || d.herdr_core);
}

// An answer exists once the start line is complete, and it is partial until a complete end line is
// seen.
TEST(DiscoveryTest, MarkersAndValueChecks) {
  struct Case {
    std::string out;
    bool answer;
    bool partial;
    std::optional<std::uint32_t> uid;
    std::optional<std::string> home;
  };
  // In the uid row each bad value stands before the good one, so each must be skipped and not end
  // the search. 4294967296 is one more than 32 bits hold; 4294967295 just fits.
  const Case cases[] = {
      {"hello\n", false, true, {}, {}},
      {"korvane-discovery 1", false, true, {}, {}},
      {kStart, true, true, {}, {}},
      {kStart + "korvane-discovery end", true, true, {}, {}},
      {kStart + "uid=-1\nuid=\nuid= 1\nuid=1 \nuid=1 2\nuid=4294967296\nuid=4294967295\n" + kEnd, true, false,
       4294967295u, {}},
      {kStart + "home=/a b\nhome=/a:b\nhome=rel\nhome=/ok\n", true, true, {}, "/ok"},
      {kStart + "uid=5\nuid=6\n" + kEnd, true, false, 5u, {}},
      // A control character in a version line, C0 or C1, drops it.
      {kStart + "ver.tmux=a\x1b[0m\nver.tmux=b\xc2\x85\n", true, true, {}, {}},
  };
  for (const auto& c : cases) {
    auto a = parse_answer(c.out);
    ASSERT_EQ(a.has_value(), c.answer) << c.out;
    // Without an answer there is nothing to compare, so the partial column of those rows is not
    // read.
    if (!a) continue;
    EXPECT_EQ(a->partial, c.partial) << c.out;
    EXPECT_EQ(a->uid, c.uid) << c.out;
    EXPECT_EQ(a->home, c.home) << c.out;
    EXPECT_FALSE(a->tmux_version) << c.out;
  }
}

TEST(DiscoveryTest, OversizedAnswersAndLinesAreCut) {
  // A line over the line bound is skipped; the lines after it still count.
  auto a = parse_answer(kStart + "ver.tmux=" + std::string(kMaxLine, 'x') + "\nhome=/h\n" + kEnd);
  ASSERT_TRUE(a);
  // The key and "=" add 9 characters to kMaxLine, which puts the line over the bound.
  EXPECT_FALSE(a->tmux_version);
  EXPECT_EQ(a->home, "/h");
  EXPECT_FALSE(a->partial);
  // Nothing past 64 KiB is read: an end line there leaves the answer partial.
  std::string big = kStart;
  while (big.size() < kMaxAnswer) big += "sock.herdr=/s/" + std::to_string(big.size()) + "\n";
  auto b = parse_answer(big + kEnd);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->partial);
  // Each socket line takes at least 16 bytes: 14 of fixed text, a digit and the line end. Fewer
  // than kMaxAnswer / 16 can therefore fit within the bound.
  EXPECT_LT(b->herdr_sockets.size(), kMaxAnswer / 16);
  // A start line beyond the bound is not seen at all.
  EXPECT_FALSE(parse_answer(std::string(kMaxAnswer, '\n') + kStart + kEnd));
}

}  // namespace
}  // namespace korvane::mux::discovery
