// The choice a connecting host's tab offers, built from what was found.
#include <gtest/gtest.h>

#include "core/mux/host_choice.h"

namespace korvane::core::multiplexer {
namespace {

// Builds a row whose details follow from its id, so a check can tell whose details it got: id 3
// gives 4 windows. An empty `socket` makes a row that gets no session key.
mux::tmux::SessionRow row(std::uint32_t id, std::string name, std::string socket = "/tmp/tmux-1000/default") {
  mux::tmux::SessionRow r;
  r.id = id;
  r.created = 1700000000 + id;
  r.name = std::move(name);
  r.socket_path = std::move(socket);
  r.windows = id + 1;
  return r;
}

TEST(HostChoiceTest, HerdrSessionsNeedASafeProgramAndASocketOfTheirShape) {
  const std::vector<std::string> sockets = {
      "/home/u/.config/herdr/herdr.sock",
      "/home/u/.config/herdr/sessions/work/herdr.sock",
      "/tmp/herdr.sock",                                  // not where herdr keeps one
      "/home/u/.config/herdr/sessions/a b/herdr.sock",    // a name with a blank
      "/home/u/.config/herdr/sessions/x;rm/herdr.sock",   // nor a name that reads as shell
      "/home/u/.config/herdr/herdr.sock",                 // printed twice: offered once below
  };
  // Of the six sockets three pass, in the order given: the default one, `work`, and the default
  // one again. Repeats are not dropped here but later, in `build_choice`.
  const auto entries = herdr_entries(sockets, std::string("/home/u/.local/bin/herdr"));
  ASSERT_EQ(entries.size(), 3u);
  // The default socket has no session name, so its command ends at the program; a named one adds
  // `session attach` and the name. Paths and name stand unquoted in the command, which is why a
  // blank or a semicolon in them rules an entry out.
  EXPECT_EQ(entries[0].launch_command, "env HERDR_SOCKET_PATH=/home/u/.config/herdr/herdr.sock /home/u/.local/bin/herdr");
  EXPECT_FALSE(entries[0].session_name);
  EXPECT_EQ(entries[1].launch_command,
            "env HERDR_SOCKET_PATH=/home/u/.config/herdr/sessions/work/herdr.sock /home/u/.local/bin/herdr "
            "session attach work");
  EXPECT_EQ(entries[1].session_name, "work");

  // Good sockets do not help when the program is a bare name, holds a blank or a semicolon, or is
  // empty: no entry is made at all.
  for (const char* program : {"herdr", "/opt/her dr", "/usr/bin/herdr;id", ""})
    EXPECT_TRUE(herdr_entries(sockets, std::string(program)).empty()) << program;
  EXPECT_TRUE(herdr_entries(sockets, std::nullopt).empty());

  // No tmux path and no rows: the herdr entries alone are enough for a choice.
  const auto choice = build_choice(std::nullopt, entries, std::nullopt, {}, mux::StartMode::ask, std::nullopt);
  ASSERT_TRUE(choice);
  ASSERT_EQ(choice->herdr_tui.size(), 2u);  // the socket printed twice is one session
  EXPECT_EQ(choice->herdr_tui[1].name, "work");
  EXPECT_EQ(choice->passed.herdr.at(choice->herdr_tui[1].session_key()).session_name, "work");
}

TEST(HostChoiceTest, TmuxRowsWithoutAKeyAreLeftOutAndTheRestKeepTheirDetails) {
  const auto rows = std::vector{row(1, "one"), row(2, "nosocket", ""), row(3, "three")};
  auto choice = build_choice(std::string("/usr/bin/tmux"), {}, std::string("/run/t.sock"), rows, mux::StartMode::ask,
                             std::nullopt);
  ASSERT_TRUE(choice);
  ASSERT_EQ(choice->tmux.size(), 2u);
  EXPECT_EQ(choice->tmux[0].name, "one");
  EXPECT_EQ(choice->tmux[1].name, "three");
  // Row 3 has 3 + 1 = 4 windows. Finding 4 under the second key shows that leaving out row 2 did
  // not shift the details to a neighbour.
  EXPECT_EQ(choice->passed.tmux_rows.at(choice->tmux[1].key).windows, 4u);
  EXPECT_EQ(choice->passed.tmux_path, "/usr/bin/tmux");
  EXPECT_EQ(choice->passed.tmux_socket, "/run/t.sock");

  // Only keyless rows and no herdr: nothing to offer.
  EXPECT_FALSE(build_choice(std::string("/usr/bin/tmux"), {}, std::nullopt, {row(2, "x", "")}, mux::StartMode::ask,
                            std::nullopt));
}

// The mode and the key attached last decide the order and what opens alone.
TEST(HostChoiceTest, TheLastAttachedKeyComesFirstAndOpensAloneOnlyInItsMode) {
  const auto one = row(1, "one"), two = row(2, "two");
  // The key is dereferenced unchecked, which holds because `row` fills in a socket path by
  // default.
  const auto key_two = *mux::tmux::session_key(two);
  // This herdr session is on offer in every case below, so with one tmux row there are two
  // sessions in all, and `auto_reopen` still picks the tmux one.
  const auto herdr = herdr_entries({"/h/.config/herdr/herdr.sock"}, std::string("/h/herdr"));
  const auto herdr_key = std::string("herdr-tui:/h/.config/herdr/herdr.sock");
  struct Case {
    const char* what;
    std::vector<mux::tmux::SessionRow> rows;
    mux::StartMode mode;
    std::optional<std::string> last;
    bool offered;
    std::string first_tmux;
    // `remembered` is the last key if it is still among the sessions offered, in `ask` too; `pick`
    // is what opens without asking, and is set only under `auto_reopen`. A last key that matches
    // nothing, as `tmux:9:$9@/gone`, leaves both empty and the rows in their listed order.
    std::optional<std::string> remembered, pick;
  };
  const Case cases[] = {
      {"never offers", {one, two}, mux::StartMode::never_offer, key_two, false, "", {}, {}},
      {"asks, last first", {one, two}, mux::StartMode::ask, key_two, true, "two", key_two, {}},
      {"reopens the last", {one, two}, mux::StartMode::auto_reopen, key_two, true, "two", key_two, key_two},
      {"reopens the only one", {one}, mux::StartMode::auto_reopen, std::nullopt, true, "one", {}, *mux::tmux::session_key(one)},
      {"two and no last: asks", {one, two}, mux::StartMode::auto_reopen, "tmux:9:$9@/gone", true, "one", {}, {}},
      {"a remembered herdr session reopens", {one, two}, mux::StartMode::auto_reopen, herdr_key, true, "one", herdr_key,
       herdr_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto choice = build_choice(std::string("/usr/bin/tmux"), herdr, std::nullopt, c.rows, c.mode, c.last);
    ASSERT_EQ(choice.has_value(), c.offered);
    // With `never_offer` there is no choice to look into, so that case's other expectations are
    // not read.
    if (!choice) continue;
    EXPECT_EQ(choice->tmux.front().name, c.first_tmux);
    EXPECT_EQ(choice->remembered, c.remembered);
    EXPECT_EQ(choice->pick, c.pick);
  }
}

}  // namespace
}  // namespace korvane::core::multiplexer
