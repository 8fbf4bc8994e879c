// The control client against a real tmux 3.3a server over pipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mux/tests/tmux_peer.h"
#include "mux/tmux/encode.h"
#include "testsupport/testsupport.h"

namespace korvane::mux::tmux {
namespace {

using control::Client;
using control::ClientEvent;
using control::Outcome;
using control::StartOptions;
using testing::attach;
using testing::eventually;
using testing::RecordingSink;
using testsupport::TmuxOptions;
using testsupport::TmuxServer;

#define NEED_TMUX() KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux")

// The caller keeps its own reference to the sink, so the test can read what the client delivers to
// it.
StartOptions with_sink(std::shared_ptr<RecordingSink> sink) {
  StartOptions o;
  o.sink = std::move(sink);
  return o;
}

// Counts panes over all windows: a window split in two plus an unsplit one gives 3. An empty model
// gives 0.
std::size_t pane_count(const control::Model& m) {
  std::size_t n = 0;
  for (const auto& w : m.windows) n += w.panes.size();
  return n;
}

// Binary mode keeps each byte as written. A file that does not exist yet reads as an empty string,
// which lets callers poll for its content before the writer has created it.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Checks what the handshake learned against what the server fixture knows, then the order of
// output: the restored screen first, live output after it.
TEST(ClientTmux, HandshakeLearnsTheFactsAndRestoresBeforeStreaming) {
  NEED_TMUX();
  TmuxOptions opts;
  opts.width = 90;
  opts.height = 20;
  opts.command = {"/bin/sh"};  // starts at once, unlike a login bash with its start-up files
  TmuxServer server(opts);
  // The shell prints 42, while the echoed command line holds only 6*7, so the match proves that
  // the command ran. Waiting for it before the attach makes the text part of the screen to be
  // restored.
  server.send_keys({"echo before-attach-$((6*7))", "Enter"});
  ASSERT_TRUE(server.wait_for_text("before-attach-42"));
  auto sink = std::make_shared<RecordingSink>();
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_c = with_sink(sink);
    auto attaching_c = attach(server, std::move(opts_c));
    auto c = co_await std::move(attaching_c);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) co_return;
    auto& client = **c;
    const auto info = client.info();
    EXPECT_EQ(info.version, "3.3a");
    EXPECT_EQ(info.server_pid, std::uint32_t(server.server_pid()));
    EXPECT_FALSE(info.client_name.empty());
    // The buffer name comes from the client's pid, so pid 1234 gives "korvane-1234". Clients
    // attached to one server at the same time thus have different names and do not overwrite each
    // other's buffer.
    EXPECT_EQ(info.buffer_name, "korvane-" + std::to_string(info.client_pid));
    const auto m = client.layout_snapshot();
    EXPECT_EQ(m.session_id, "$0");
    EXPECT_EQ(m.session_name, "main");
    EXPECT_GT(m.session_created, 0u);
    // The count includes this client, the only one attached.
    EXPECT_EQ(m.attached_clients, 1u);
    EXPECT_EQ(m.windows.size(), 1u);
    EXPECT_EQ(pane_count(m), 1u);
    EXPECT_TRUE(client.shared()->status_polling);
    // The replay of the pane comes first and holds what was on the screen.
    EXPECT_TRUE(co_await eventually([&] { return sink->output_of("%0").find("before-attach-42") != std::string::npos; }));
    // A reset first: the replay is the whole of the pane, never added to what it showed.
    EXPECT_TRUE(sink->output_of("%0").starts_with("\x1b" "c\x1b[0m"));
    // Then typed input echoes back as streamed output.
    auto typed = co_await client.send_keys("%0", "echo typed-$((6*9))\r");
    EXPECT_TRUE(typed) << (typed ? "" : typed.error().display());
    EXPECT_TRUE(co_await eventually([&] { return sink->output_of("%0").find("typed-54") != std::string::npos; }));
    co_await client.detach();
    EXPECT_EQ(client.status().outcome, Outcome::detached);
  });
}

// Changes are first made by separate tmux processes, so the client can learn of them only from the
// server. Then it makes changes of its own, and last it sends two commands that must fail. Pane
// ids count up from %0: the split makes %1 and the new window %2.
TEST(ClientTmux, AnotherClientsSplitsWindowsAndKillsReachTheModel) {
  NEED_TMUX();
  TmuxServer server;
  auto sink = std::make_shared<RecordingSink>();
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_c = with_sink(sink);
    auto attaching_c = attach(server, std::move(opts_c));
    auto c = co_await std::move(attaching_c);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) co_return;
    auto& client = **c;
    EXPECT_EQ(server.tmux({"split-window", "-h", "-t", "main"}).status, 0);
    // The tmux process can exit before the client has heard of the change, so the model is polled
    // and not read once.
    EXPECT_TRUE(co_await eventually([&] { return pane_count(client.layout_snapshot()) == 2; }));
    // Kept in a named variable because w below refers into it.
    auto m = client.layout_snapshot();
    EXPECT_EQ(m.windows.size(), 1u);
    if (m.windows.empty()) co_return;
    const auto& w = m.windows.front();
    EXPECT_TRUE(w.visible_layout && w.visible_layout->root);
    if (w.visible_layout && w.visible_layout->root) {
      // tmux's -h sets the panes side by side, which the layout calls left_right.
      EXPECT_EQ(w.visible_layout->root->dir, SplitDir::left_right);
      const auto leaves = w.visible_layout->root->panes();
      EXPECT_EQ(leaves.size(), 2u);
      // With 100 columns the panes may get 50 and 49: 50 + 49 + 1 = 100.
      if (leaves.size() == 2) EXPECT_EQ(leaves[0].rect.w + leaves[1].rect.w + 1, 100);  // the border takes a column
      // Panes are matched by id, as the model and the layout need not list them in the same order.
      // The width in the pane's row has to agree with the one in the layout.
      for (const auto& p : w.panes)
        for (const auto& l : leaves)
          if (l.pane == p.id) EXPECT_EQ(p.width, l.rect.w);
    }
    EXPECT_EQ(server.tmux({"new-window", "-t", "main"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return client.layout_snapshot().windows.size() == 2; }));
    // Waited for apart from the window count, so the test does not rely on a window and its pane
    // reaching the model together. Two panes from the split and one here make 3.
    EXPECT_TRUE(co_await eventually([&] { return pane_count(client.layout_snapshot()) == 3; }));
    // Kills the pane made by the split; %0 and %2 remain, one in each window.
    EXPECT_EQ(server.tmux({"kill-pane", "-t", "%1"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return pane_count(client.layout_snapshot()) == 2; }));
    // The sink must be told of the closed pane once, besides its leaving the model.
    EXPECT_TRUE(co_await eventually([&] { return sink->count(ClientEvent::Kind::pane_closed) == 1; }));
    EXPECT_EQ(server.tmux({"kill-window", "-t", "main:1"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return client.layout_snapshot().windows.size() == 1; }));
    // Our own operations, with the ids tmux created.
    MuxCommand split = encode::Split{true, "%0"};
    auto made = co_await client.command(std::move(split));
    EXPECT_TRUE(made && made->pane) << (made ? "" : made.error().display());
    // "#" starts a format in tmux. The window must end up named exactly "w#1", so the name has to
    // get through without being expanded.
    MuxCommand new_window = encode::NewWindow{"w#1", std::nullopt};
    auto win = co_await client.command(std::move(new_window));
    EXPECT_TRUE(win && win->window && win->pane);
    if (win && win->window) {
      EXPECT_TRUE(co_await eventually([&] {
        for (const auto& w2 : client.layout_snapshot().windows)
          if (w2.id == *win->window) return w2.name == "w#1";
        return false;
      }));
    }
    // No pane has this id, so tmux itself turns the command down. The error must be of kind
    // refused and carry tmux's text, which names the pane.
    MuxCommand kill = encode::KillPane{"%99"};
    auto refused = co_await client.command(std::move(kill));
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().kind, MuxError::Kind::refused);
      EXPECT_NE(refused.error().text.find("%99"), std::string::npos) << refused.error().text;
    }
    // An unquoted ";" would make this two commands. The line must be turned down as a whole; the
    // has-session check after the run would fail if kill-server had got through.
    auto bad = co_await client.send_line("list-windows; kill-server");
    EXPECT_FALSE(bad);
    co_await client.detach();
  });
  EXPECT_EQ(server.tmux({"has-session", "-t", "main"}).status, 0);
}

// The bytes go in through a quoted command line and come out through a file that tmux writes, so
// the client's own decoding of output plays no part in the comparison.
TEST(ClientTmux, QuotedBytesReachTmuxExactly) {
  NEED_TMUX();
  TmuxServer server;
  testsupport::TempDir dir("korvane-mux-quote");
  std::string bytes;
  // Starts at 1 because a command line cannot carry a NUL byte. The counter is an int: an unsigned
  // char would wrap from 0xFF to 0 and never end the loop.
  for (int b = 1; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  // Multi-byte UTF-8, then what tmux's parser would act on if it were left unquoted: a variable, a
  // format, a backslash, a quote and a semicolon.
  bytes += "äöü€😀 $HOME #{pane_id} \\\" ;";
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_c;
    auto attaching_c = attach(server, std::move(opts_c));
    auto c = co_await std::move(attaching_c);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) co_return;
    auto& client = **c;
    const auto file = dir.path() / "buffer";
    // "--" ends the options, so the data cannot be taken for a flag.
    std::string set_line = "set-buffer -b korvane-q -- " + encode::quote(bytes);
    auto set = co_await client.send_line(std::move(set_line));
    // Two things are checked: that a reply came at all, and that tmux reported success in it. On
    // failure the first reply line is the message.
    EXPECT_TRUE(set && set->ok) << (set && !set->lines.empty() ? set->lines.front() : "");
    std::string save_line = "save-buffer -b korvane-q " + file.string();
    auto save = co_await client.send_line(std::move(save_line));
    EXPECT_TRUE(save && save->ok);
    EXPECT_EQ(read_file(file), bytes);
    co_await client.detach();
  });
}

// The pane runs a program that copies its input to a file, so the file shows exactly what was
// pasted and in which order.
TEST(ClientTmux, PasteArrivesWholeAndConcurrentPastesDoNotMix) {
  NEED_TMUX();
  testsupport::TempDir dir("korvane-mux-paste");
  const auto out = dir.path() / "pasted";
  TmuxOptions opts;
  // Without echo the terminal does not print the input back to the pane. The terminal passes input
  // on line by line, so the pasted texts need their final line end for the last line to reach cat.
  opts.command = {"/bin/sh", "-c", "stty -echo; exec cat > " + out.string()};
  TmuxServer server(opts);
  std::string a, b;
  // Each line has its own number, so a lost, repeated or displaced line shows up. The variable,
  // the quotes and the semicolon would suffer if the text were parsed on its way.
  for (int i = 0; i < 300; ++i) a += "alpha line " + std::to_string(i) + " $x \"q\" ;\n";
  for (int i = 0; i < 300; ++i) b += "beta line " + std::to_string(i) + "\n";
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_c;
    auto attaching_c = attach(server, std::move(opts_c));
    auto c = co_await std::move(attaching_c);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) co_return;
    auto& client = **c;
    auto first = co_await client.paste("%0", a);
    EXPECT_TRUE(first) << (first ? "" : first.error().display());
    // A finished paste does not mean that cat has written everything yet, so the size is awaited
    // before the content is compared.
    EXPECT_TRUE(co_await eventually([&] { return read_file(out).size() == a.size(); }));
    EXPECT_EQ(read_file(out), a);
    // Two pastes in flight at once, each with its own buffer.
    auto p1 = client.paste("%0", b);
    // The same text as the first, so a + b + b is the right file whichever of them lands first;
    // pieces of one inside the other would still break the comparison.
    auto p2 = client.paste("%0", b);
    auto r1 = co_await std::move(p1);
    auto r2 = co_await std::move(p2);
    EXPECT_TRUE(r1 && r2);
    EXPECT_TRUE(co_await eventually([&] { return read_file(out).size() == a.size() + 2 * b.size(); }));
    EXPECT_EQ(read_file(out), a + b + b);
    EXPECT_EQ(server.tmux({"list-buffers"}).output, "");  // each paste deleted its buffer
    co_await client.detach();
  });
}

// Provokes tmux's flow control with a flood and a stalled sink, then checks that the pane comes
// back with new output and that the client is still running.
TEST(ClientTmux, AStalledReaderGetsPausedAndCatchesUp) {
  NEED_TMUX();
  TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  auto sink = std::make_shared<RecordingSink>();
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_c = with_sink(sink);
    auto attaching_c = attach(server, std::move(opts_c));
    auto c = co_await std::move(attaching_c);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) co_return;
    auto& client = **c;
    // Waits for the first output, so the initial restore has begun before flow control is switched
    // on.
    EXPECT_TRUE(co_await eventually([&] { return !sink->output_of("%0").empty(); }));
    // Asks tmux to pause a pane once its output for this client is more than one second behind.
    auto pa = co_await client.send_line("refresh-client -f pause-after=1");
    EXPECT_TRUE(pa && pa->ok);
    // Output that does not stop, so tmux keeps finding this client behind.
    // Whether tmux has output queued for us that is older than the pause age
    // when it looks depends on timing: the stall is tried a few times.
    server.send_keys({"yes korvane-flood", "Enter"});
    // A busy machine delays tmux's look at its queue, so later tries stall longer.
    for (int attempt = 0; attempt < 8 && client.shared()->stats.pauses == 0; ++attempt) {
      // The condition below is never true, which makes eventually a plain wait that keeps the
      // event loop going. It lasts 3000 ms at attempt 0 and 3000 + 1000 * 7 = 10000 ms at attempt
      // 7.
      sink->stalled = true;
      (void)co_await eventually([] { return false; }, std::chrono::milliseconds(3000 + 1000 * attempt));
      // Reading again, the client gets up to three seconds to take note of a pause. The first one
      // counted ends the loop.
      sink->stalled = false;
      (void)co_await eventually([&] { return client.shared()->stats.pauses > 0; }, std::chrono::seconds(3));
    }
    EXPECT_GT(client.shared()->stats.pauses, 0u)
        << "status " << int(client.status().outcome) << " " << client.status().text << ", bytes "
        << client.shared()->stats.output_bytes;
    server.send_keys({"C-c"});
    // The flood's tail still queued in tmux for us is not what is awaited: wait
    // until the shell is back, then forget what came so far.
    EXPECT_TRUE(co_await eventually(
        [&] {
          // The pane's current command reads "yes" as long as the flood runs. A failed query does
          // not count as the shell being back, hence the status check.
          auto r = server.tmux({"display-message", "-p", "-t", "%0", "#{pane_current_command}"});
          return r.status == 0 && !r.output.starts_with("yes");
        },
        std::chrono::seconds(60)));
    // Drops the recorded flood, so what is found below arrived after this point.
    sink->forget("%0");
    // After the pause the pane is restored and streams again.
    server.send_keys({"clear; echo after-$((7*7))", "Enter"});
    EXPECT_TRUE(co_await eventually([&] { return sink->contains("%0", "after-49"); }, std::chrono::seconds(120)))
        << "status " << int(client.status().outcome) << " " << client.status().text << ", pauses "
        << client.shared()->stats.pauses << ", restoring " << client.shared()->stats.restores << " bytes "
        << client.shared()->stats.output_bytes << " dropped " << client.shared()->stats.output_dropped << " screen "
        << server.tmux({"capture-pane", "-p", "-t", "%0"}).output << " cmd "
        << server.tmux({"display-message", "-p", "-t", "%0", "#{pane_current_command}"}).output
        << server.tmux({"list-clients"}).output;
    // A pause is a state of the pane and must not end the client.
    EXPECT_EQ(client.status().outcome, Outcome::running);
    co_await client.detach();
  });
}

// A pane's process name is text the host's programs choose, and it reaches the client in status
// rows. It must stay data even when it looks like the protocol.
TEST(ClientTmux, AProcessNamedLikeANotificationCannotEndTheClient) {
  NEED_TMUX();
  TmuxOptions opts;
  // bash turns the \n inside $'...' into a line feed, and exec -a makes the result the process's
  // name. Passed on raw, its second half would be a line of its own starting with "%exit", the
  // form in which tmux announces the end of a control client.
  opts.command = {"/bin/bash", "-c", "exec -a $'evil\\n%exit pwned' sleep 600"};
  TmuxServer server(opts);
  auto sink = std::make_shared<RecordingSink>();
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_c = with_sink(sink);
    auto attaching_c = attach(server, std::move(opts_c));
    auto c = co_await std::move(attaching_c);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) co_return;
    auto& client = **c;
    // The pane's row reads whole: tmux replaced the line feed of the name.
    EXPECT_TRUE(co_await eventually([&] {
      const auto m = client.layout_snapshot();
      // The pane count is tested first, so the indexing is not reached on an empty model. A pane
      // whose command is not known yet reads as "" and the poll goes on.
      return pane_count(m) == 1 && m.windows[0].panes[0].current_command.value_or("").starts_with("evil?");
    }));
    // Several status polls go by (one every 2 s) and nothing ended the client.
    (void)co_await eventually([] { return false; }, std::chrono::milliseconds(4500));
    EXPECT_EQ(client.status().outcome, Outcome::running);
    // The odd name must not have made the client reject a row either.
    EXPECT_EQ(client.shared()->stats.bad_rows, 0u);
    // A round trip shows that replies still match their commands: exactly one line, "ok".
    auto still = co_await client.send_line("display-message -p ok");
    EXPECT_TRUE(still && still->ok && still->lines == std::vector<std::string>{"ok"});
    co_await client.detach();
  });
}

// Three attaches that must fail, each with its own error kind, so callers can tell a missing
// session, a replaced one and a cancel apart.
TEST(ClientTmux, FailuresBeforeAndDuringTheHandshake) {
  NEED_TMUX();
  TmuxServer server;
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_gone;
    // A fresh server has only "$0", so tmux finds no session "$7".
    auto attaching_gone = attach(server, std::move(opts_gone), "$7");
    auto gone = co_await std::move(attaching_gone);
    EXPECT_FALSE(gone);
    if (!gone) {
      EXPECT_EQ(gone.error().kind, MuxError::Kind::attach_failed);
      EXPECT_NE(gone.error().text.find("can't find session"), std::string::npos) << gone.error().text;
    }
    StartOptions o;
    // The id exists, but its creation time is the current time and never 1. The session therefore
    // counts as another one under a reused id: session_gone, not attach_failed.
    o.expected = control::ExpectedSession{"$0", 1};
    StartOptions opts_replaced = o;
    auto attaching_replaced = attach(server, std::move(opts_replaced));
    auto replaced = co_await std::move(attaching_replaced);
    EXPECT_FALSE(replaced);
    if (!replaced) {
      EXPECT_EQ(replaced.error().kind, MuxError::Kind::session_gone);
    }
    StartOptions cancelled;
    // Cancelled before the attach starts, and the copy made next has to carry that state along.
    cancelled.cancel.cancel();
    StartOptions opts_none = cancelled;
    auto attaching_none = attach(server, std::move(opts_none));
    auto none = co_await std::move(attaching_none);
    EXPECT_FALSE(none);
    if (!none) {
      EXPECT_EQ(none.error().kind, MuxError::Kind::cancelled);
    }
  });
  // None of them stayed attached.
  EXPECT_TRUE([&] {
    // Clients may take a moment to leave, so the list is polled, at most 1200 times 50 ms, or 60
    // s. A blocking sleep will do here, as the coroutine run is over.
    for (int i = 0; i < 1200; ++i) {
      if (server.tmux({"list-clients"}).output.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }()) << server.tmux({"list-clients", "-F", "#{client_name} #{client_pid} #{client_flags} #{client_created}"}).output;
}

// A new client is given records of earlier ones and detaches those that belong to this server. Two
// live clients stand in for leftovers, one with a matching record and one without.
TEST(ClientTmux, StaleClientsOfThisDeviceAndThisServerAreDetached) {
  NEED_TMUX();
  TmuxServer server;
  testing::run([&]() -> asio::awaitable<void> {
    StartOptions opts_first;
    auto attaching_first = attach(server, std::move(opts_first));
    auto first = co_await std::move(attaching_first);
    StartOptions opts_second;
    auto attaching_second = attach(server, std::move(opts_second));
    auto second = co_await std::move(attaching_second);
    EXPECT_TRUE(first && second);
    if (!first || !second) co_return;
    StartOptions o;
    const auto now = 1000;
    // Each record comes from the live client itself, so the first matches in full; the second is
    // altered below in its server pid alone.
    o.own_clients = {(*first)->own_client(now), (*second)->own_client(now)};
    o.own_clients[1].server_pid += 1;  // recorded against another server: not ours to detach
    StartOptions opts_third = o;
    auto attaching_third = attach(server, std::move(opts_third));
    auto third = co_await std::move(attaching_third);
    EXPECT_TRUE(third);
    if (!third) co_return;
    // The first client never calls detach; it leaves the running state because the third one had
    // it detached.
    EXPECT_TRUE(co_await eventually([&] { return (*first)->status().outcome != Outcome::running; }));
    EXPECT_EQ((*second)->status().outcome, Outcome::running);
    // The second and third clients must be counted. The bound is not exact, since the count may
    // still include the first client, which is only just leaving.
    EXPECT_EQ((*third)->layout_snapshot().attached_clients >= 2, true);
    co_await (*second)->detach();
    co_await (*third)->detach();
  });
}

}  // namespace
}  // namespace korvane::mux::tmux
