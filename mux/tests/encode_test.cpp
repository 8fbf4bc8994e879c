/*
 * Pins the exact text the tmux encoder produces, so a changed space, flag or quote fails here.
 * Typed command values go in and come back as one tmux line or an error; typed input and pastes
 * become a list of lines cut to size limits. Ids, names, paths and text are tried with characters
 * that tmux or a shell would read as syntax, and the expected strings show them refused or
 * escaped. No tmux is started: expected strings stand in for its side.
 */
#include <gtest/gtest.h>

#include "mux/tmux/encode.h"

namespace korvane::mux::tmux::encode {
namespace {

using K = MuxError::Kind;

TEST(EncodeTest, TargetIdsAreSigilAndDigits) {
  EXPECT_EQ(target_id("%7"), "'%7'");
  EXPECT_EQ(target_id("@12"), "'@12'");
  EXPECT_EQ(target_id("$0"), "'$0'");
  // The id must be whole: a sigil with no digits, digits with no sigil, or one trailing space or
  // semicolon is enough to refuse it.
  for (const char* bad : {"%", "%a", "7", "a7", "", "%7 ", "%7;", "#1"})
    EXPECT_FALSE(target_id(bad)) << bad;
  EXPECT_FALSE(command(KillPane{"@1"}));  // well-formed, but not a pane
}

TEST(EncodeTest, QuoteKeepsTmuxFromReadingAnythingIntoTheText) {
  // Quotes, backslashes and dollars get a backslash, while characters with a meaning in tmux
  // formats or command lists become three-digit octal: # is 0x23, so \043, and the semicolon is
  // 0x3b, so \073. Valid UTF-8 passes unchanged, but a stray byte is written in octal.
  const std::pair<std::string, std::string> rows[] = {
      {"ab cd_e", "\"ab cd_e\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"$HOME", "\"\\$HOME\""},
      {"#{pane_id}", "\"\\043\\173pane_id\\175\""},
      {"a\nb\rc\td\x1b", "\"a\\nb\\rc\\td\\e\""},
      {"x;y", "\"x\\073y\""},
      {std::string("\x01\x7f", 2), "\"\\001\\177\""},
      {"ä", "\"ä\""},
      {"\xff", "\"\\377\""},
      {"\xc3", "\"\\303\""},  // a lone lead byte is not UTF-8
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(quote(in), want) << in;
}

TEST(EncodeTest, CommandLines) {
  EXPECT_EQ(command(NewWindow{}), "new-window -P -F '#{window_id} #{pane_id}' -c '#{pane_current_path}'");
  // The single # of the name comes out twice, each as \043, because tmux's format syntax reads ##
  // as one literal #. The trailing 1 is the name's own character, not a fourth octal digit.
  EXPECT_EQ(command(NewWindow{"w#1", "/tmp/a b"}),
            "new-window -P -F '#{window_id} #{pane_id}' -c \"/tmp/a b\" -n \"w\\043\\0431\"");
  // In tmux -v puts the new pane below and -h puts it beside, so true means stacked panes.
  EXPECT_EQ(command(Split{true, "%3"}), "split-window -v -t '%3' -P -F '#{pane_id}' -c '#{pane_current_path}'");
  EXPECT_EQ(command(Split{false, "%3"}), "split-window -h -t '%3' -P -F '#{pane_id}' -c '#{pane_current_path}'");
  EXPECT_EQ(command(KillWindow{"@2"}), "kill-window -t '@2'");
  EXPECT_EQ(command(RenameSession{"$1", "main"}), "rename-session -t '$1' -- \"main\"");
  EXPECT_EQ(command(ZoomPane{"%1"}), "resize-pane -Z -t '%1'");
  EXPECT_EQ(command(ResizePane{std::nullopt, 30, "%4"}), "resize-pane -t '%4' -y 30");
  EXPECT_EQ(command(ResizePane{100, 30, "%4"}), "resize-pane -t '%4' -x 100 -y 30");
  EXPECT_EQ(command(ResizePane{std::nullopt, std::nullopt, "bad"}).error().kind, K::invalid_input);
  EXPECT_EQ(command(ExitCopyMode{"%4"}), "send-keys -X -t '%4' cancel");
  EXPECT_EQ(command(KillSession{"$3"}), "kill-session -t '$3'");
  EXPECT_TRUE(command(RenameWindow{"@1", std::string(64, 'x')}));
  // Names take 1 to 64 characters without controls. The last value holds U+0085, a control that is
  // two bytes in UTF-8, so a check of single ASCII bytes would not catch it.
  for (const std::string& bad : {std::string(65, 'x'), std::string(), std::string("a\nb"), std::string("a\xc2\x85")})
    EXPECT_FALSE(command(RenameWindow{"@1", bad})) << bad;
  EXPECT_FALSE(command(NewWindow{std::nullopt, ""}));
  EXPECT_FALSE(command(NewWindow{std::nullopt, "/tmp/\x1b"}));
}

TEST(EncodeTest, CreatedIdsReadEachWordOnItsOwn) {
  // The command decides which ids to look for: a new window yields two, a split only the pane, a
  // kill none even when the reply looks like ids. An unreadable word loses its own id alone.
  EXPECT_EQ(created_ids(NewWindow{}, "@4 %9\n"), (CreatedIds{"@4", "%9"}));
  EXPECT_EQ(created_ids(NewWindow{}, "x %9"), (CreatedIds{std::nullopt, "%9"}));
  EXPECT_EQ(created_ids(Split{}, "%5"), (CreatedIds{std::nullopt, "%5"}));
  EXPECT_EQ(created_ids(NewWindow{}, std::nullopt), CreatedIds{});
  EXPECT_EQ(created_ids(KillPane{"%1"}, "@1 %1"), CreatedIds{});
}

TEST(EncodeTest, SendKeysCutsRunsAtCharacterBoundaries) {
  auto lines = send_keys("%1", "ls\r");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, std::vector<std::string>{"send-keys -H -t '%1' 6c 73 0d"});
  lines = send_keys("%1", "aé");
  ASSERT_TRUE(lines);
  // ASCII travels as hex key codes and other characters as quoted literal text, so a mixed string
  // is split where the kind changes, in typing order.
  EXPECT_EQ(*lines, (std::vector<std::string>{"send-keys -H -t '%1' 61", "send-keys -l -t '%1' -- \"é\""}));
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "é";
  lines = send_keys("%1", wide);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  const std::size_t head = std::string("send-keys -l -t '%1' -- \"").size();
  // Taking off the head and the closing quote leaves the payload. 600 two-byte characters are 1200
  // bytes: 512, 512 and 176.
  EXPECT_EQ((*lines)[0].size() - head - 1, 512u);
  EXPECT_EQ((*lines)[1].size() - head - 1, 512u);
  EXPECT_EQ((*lines)[2].size() - head - 1, 176u);
  // A three-byte character across the 512-byte cut moves to the next line whole.
  std::string euro;
  for (int i = 0; i < 200; ++i) euro += "€";
  lines = send_keys("%1", euro);
  ASSERT_TRUE(lines);
  // 170 characters of three bytes make 510; one more would reach 513.
  EXPECT_EQ((*lines)[0].size() - head - 1, 510u);
  EXPECT_TRUE(send_keys("%1", "")->empty());
  EXPECT_EQ(send_keys("@1", "x").error().kind, K::invalid_input);
  EXPECT_EQ(send_keys("%1", std::string(kMaxInputBytes + 1, 'a')).error().kind, K::busy);
}

TEST(EncodeTest, PasteFillsTheBufferInChunks) {
  auto lines = paste("%2", "korvane-9-1", "a\r\nb");
  ASSERT_TRUE(lines);
  // CR LF becomes a single line feed. The buffer is filled before it is pasted, -p asks for
  // bracketed paste and -d deletes the buffer afterwards.
  EXPECT_EQ(*lines, (std::vector<std::string>{"set-buffer -b korvane-9-1 -- \"a\\nb\"",
                                              "paste-buffer -p -d -b korvane-9-1 -t '%2'"}));
  lines = paste("%2", "b", std::string(3000, 'x'));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 4u);
  // Only the first line sets the buffer; the later ones need -a to append, or each would replace
  // the chunk before it.
  EXPECT_EQ((*lines)[0], "set-buffer -b b -- \"" + std::string(1024, 'x') + "\"");
  EXPECT_EQ((*lines)[1], "set-buffer -a -b b -- \"" + std::string(1024, 'x') + "\"");
  EXPECT_EQ((*lines)[2], "set-buffer -a -b b -- \"" + std::string(952, 'x') + "\"");
  // Escaped characters count with their quoted size: every line stays within 4096 bytes.
  lines = paste("%2", "b", std::string(5000, '#'));
  ASSERT_TRUE(lines);
  // A # takes four bytes once quoted, so 1024 of them would fill 4096 bytes before the command
  // words are counted.
  for (const auto& l : *lines) EXPECT_LE(l.size(), 4096u);
  // When cleaning leaves nothing, there are no lines at all, not even the paste.
  EXPECT_TRUE(paste("%2", "b", "\x01\x02\x1b")->empty());
  // The end marker goes; a lone ESC is a control and goes too.
  EXPECT_EQ(paste("%2", "b", "x\x1b[201~y\x1b[1m")->front(), "set-buffer -b b -- \"xy\\1331m\"");
  EXPECT_FALSE(paste("%2", "b c", "x"));
  EXPECT_FALSE(paste("$2", "b", "x"));
  EXPECT_FALSE(paste("%2", "b", std::string(kMaxInputBytes + 1, 'a')));
  EXPECT_TRUE(paste("%2", "b", std::string(kMaxInputBytes, 'a')));
}

TEST(EncodeTest, InvocationAndControlCommand) {
  EXPECT_EQ(tmux_invocation("/usr/bin/tmux", "/tmp/tmux-1000/default"), "/usr/bin/tmux -S /tmp/tmux-1000/default");
  EXPECT_EQ(tmux_invocation("/usr/bin/tmux", std::nullopt), "/usr/bin/tmux");
  // The paths stand unquoted in the command line, so a space is refused instead of escaped, and
  // the program needs an absolute path.
  EXPECT_FALSE(tmux_invocation("/usr/bin/tmux", "/tmp/a b"));
  EXPECT_FALSE(tmux_invocation("tmux", std::nullopt));
  EXPECT_EQ(control_command("/usr/bin/tmux", std::nullopt, ExistingSession{"$3", 0, true}),
            "/usr/bin/tmux -u -C attach-session -t '$3' -f no-output,ignore-size");
  EXPECT_EQ(control_command("/usr/bin/tmux", "/s", NewSession{"work_1-a"}), "/usr/bin/tmux -S /s -u -C new-session -s work_1-a");
  EXPECT_FALSE(control_command("/usr/bin/tmux", std::nullopt, NewSession{std::string(65, 'a')}));
  EXPECT_FALSE(control_command("/usr/bin/tmux", std::nullopt, NewSession{"a.b"}));
  EXPECT_FALSE(control_command("/usr/bin/tmux", std::nullopt, ExistingSession{"@3"}));
}

}  // namespace
}  // namespace korvane::mux::tmux::encode
