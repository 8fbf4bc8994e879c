// The control client against a scripted peer, for what tmux 3.3a cannot
// produce: other versions, JSON layouts, answers nobody asked for, huge
// blocks and forged block ends.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <atomic>
#include <thread>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "mux/tests/tmux_peer.h"
#include "mux/tmux/client.h"
#include "mux/tmux/layout.h"
#include "mux/tmux/restore.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::mux::tmux {
namespace {

using control::Outcome;
using testing::eventually;
using testing::RecordingSink;
using Stream = ssh::proto::ByteStream;
using ClientResult = MuxResult<std::shared_ptr<control::Client>>;

struct Scripted {
  std::vector<std::string> lines;
  bool ok = true;
};

std::string classic(const std::string& body) { return fmt::format("{:04x},{}", layout::checksum(body), body); }

// A peer that answers every command line in order, in tmux's framing.
class FakeTmux {
public:
  std::string version = "3.4";
  // A script for a command, or nothing for the default answer.
  std::function<std::optional<Scripted>(const std::string&)> script;
  std::vector<std::string> received;
  std::shared_ptr<Stream> end;
  std::uint64_t number = 100;
  bool refuse_pause_after = false;
  // Commands whose answers wait until a command that `releases` takes is
  // received (then the held ones are answered first, in order): what the
  // client wrote before it had an answer.
  std::function<bool(const std::string&)> holds, releases;
  std::vector<Scripted> held;

  asio::awaitable<void> write(std::string text) {
    std::error_code ec;
    auto stream = end;
    if (!stream) co_return;
    co_await stream->write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ec);
  }
  asio::awaitable<void> block(const std::vector<std::string>& lines, bool ok, std::uint64_t flags = 1) {
    std::string out = fmt::format("%begin 1700000000 {} {}\n", number, flags);
    for (const auto& l : lines) out += l + "\n";
    out += fmt::format("%{} 1700000000 {} {}\n", ok ? "end" : "error", number, flags);
    ++number;
    co_await write(std::move(out));
  }

  Scripted answer(const std::string& cmd) const {
    if (script)
      if (auto s = script(cmd)) return *s;
    if (cmd.starts_with("display-message -p '#{version}"))
      return {{version + " 4242 client-1 777 $0 1700000000 /tmp/s main"}};
    if (cmd == "refresh-client -f pause-after=5") return {{}, !refuse_pause_after};
    if (cmd.starts_with("list-windows") || cmd.starts_with("display-message -p -t '@0'")) {
      const auto l = classic("80x24,0,0,0");
      return {{"@0 0 1 0 " + l + " " + l + " * w"}};
    }
    if (cmd.starts_with("list-panes -s -F '#{window_id}")) return {{"@0 %0 0 1 0  80 24 0 bash t /tmp"}};
    if (cmd.starts_with("list-panes -s -F '#{pane_id}")) return {{"%0 0  0  1  bash"}};
    if (cmd == "display-message -p '#{session_attached}'") return {{"1"}};
    if (cmd.starts_with("display-message -p -t '%") && cmd.ends_with(" '#{pane_height}'")) return {{"24"}};
    if (cmd.starts_with("display-message -p -t '%") && cmd.find("#{pane_width}") != std::string::npos)
      return {{"80 24 0 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0 23 0 "}};
    if (cmd.starts_with("capture-pane")) return {std::vector<std::string>(24, "screen line")};
    return {};
  }

  // Answers until the client goes; `inject` runs after each answer.
  asio::awaitable<void> serve(std::function<asio::awaitable<void>(FakeTmux&, const std::string&)> after = {}) {
    auto stream = end;  // held until the peer's end, which comes after the test's
    const std::vector<std::string> none;
    co_await block(none, true, 0);  // the attach answer
    std::string buf;
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
      std::error_code ec;
      const auto n = co_await stream->read_some(chunk, ec);
      if (n == 0) co_return;
      buf.append(reinterpret_cast<const char*>(chunk.data()), n);
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        const std::string cmd = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        received.push_back(cmd);
        if (cmd.empty()) co_return;  // the line that ends control mode
        if (cmd == "detach-client") {
          co_await write("%exit\n");
          stream->close();
          co_return;
        }
        const Scripted s = answer(cmd);
        const bool hold = holds && holds(cmd);
        if (!hold && releases && releases(cmd)) {
          for (const auto& h : std::exchange(held, {})) co_await block(h.lines, h.ok);
        } else if (hold || !held.empty()) {
          held.push_back(s);  // behind a held one: answers keep their order
          continue;
        }
        co_await block(s.lines, s.ok);
        if (after) co_await after(*this, cmd);
      }
    }
  }

  bool got(std::string_view prefix) const {
    return std::any_of(received.begin(), received.end(), [&](const std::string& r) { return r.starts_with(prefix); });
  }
};

struct Pair {
  std::unique_ptr<Stream> client, peer;
};
Pair socket_pair(const asio::any_io_executor& ex) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {ssh::proto::unix_stream_from_fd(ex, fds[0]), ssh::proto::unix_stream_from_fd(ex, fds[1])};
}

// Starts the fake and the client over a socket pair; runs `body` with the result.
void with_fake(FakeTmux& fake, control::StartOptions o,
               const std::function<asio::awaitable<void>(MuxResult<std::shared_ptr<control::Client>>&)>& body,
               std::function<asio::awaitable<void>(FakeTmux&, const std::string&)> after = {}) {
  testing::run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto pair = socket_pair(ex);
    fake.end = std::move(pair.peer);
    asio::co_spawn(ex, fake.serve(after), asio::detached);
    auto starting = control::Client::start(std::move(pair.client), nullptr, std::move(o));
    auto c = co_await std::move(starting);
    auto task = body(c);
    co_await std::move(task);
    if (c) co_await (*c)->detach();
    fake.end->close();
    fake.end.reset();
  });
}

TEST(ClientFake, VersionsDecideFlowControlLayoutsAndStatus) {
  struct Row {
    const char* version;
    bool usable, new_layouts, subscription;
  };
  const Row rows[] = {
      {"3.1", false, false, false}, {"3.2", true, false, false},   {"3.3a", true, false, false},
      {"3.7", true, false, false},  {"3.8", true, true, true},     {"next-3.8", true, true, true},
      {"3.10", true, true, true},   {"master", true, true, false},
  };
  for (const auto& row : rows) {
    FakeTmux fake;
    fake.version = row.version;
    fake.refuse_pause_after = std::string_view(row.version) == "3.1";
    with_fake(fake, {}, [&](ClientResult& c) -> asio::awaitable<void> {
      EXPECT_EQ(bool(c), row.usable) << row.version;
      if (!c) {
        EXPECT_EQ(c.error().kind, MuxError::Kind::control_unavailable) << row.version;
        EXPECT_TRUE(co_await eventually([&] { return fake.got("") && fake.received.back().empty(); })) << row.version;
        co_return;
      }
      EXPECT_EQ(fake.got("refresh-client -f new-layouts"), row.new_layouts) << row.version;
      EXPECT_EQ(fake.got("refresh-client -B"), row.subscription) << row.version;
      EXPECT_TRUE((*c)->shared()->status_polling) << row.version;
      for (const auto& r : fake.received)
        if (r.starts_with("refresh-client -B")) {
          // Numbers and flags only: no text field can bring a line feed in.
          EXPECT_EQ(r.find("current_command"), std::string::npos) << r;
          EXPECT_EQ(r.find("program_state"), std::string::npos) << r;
        }
    });
  }
}

// Runs `body` with the client, which must start within 10 s (a client that
// waits for an answer the fake holds would else wait for ever).
void with_started(FakeTmux& fake, const std::function<asio::awaitable<void>(control::Client&)>& body) {
  control::StartOptions o;
  const Cancel limit = o.cancel;
  std::atomic<bool> done{false};
  std::thread watch([&] {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) limit.cancel();
  });
  with_fake(fake, std::move(o), [&](ClientResult& c) -> asio::awaitable<void> {
    done = true;
    EXPECT_TRUE(c);
    if (c) co_await body(**c);
  });
  done = true;
  watch.join();
}

TEST(ClientFake, TheStartQuestionsGoOutBeforeTheFirstIsAnswered) {
  FakeTmux fake;
  // The session's facts are answered only once the client listing was asked.
  fake.holds = [](const std::string& cmd) { return cmd.starts_with("display-message -p '#{version}"); };
  fake.releases = [](const std::string& cmd) { return cmd.starts_with("list-clients"); };
  with_started(fake, [&](control::Client& c) -> asio::awaitable<void> {
    EXPECT_EQ(c.info().server_pid, 4242u);
    const std::vector<std::string> first(fake.received.begin(), fake.received.begin() + 3);
    EXPECT_TRUE(first[0].starts_with("display-message -p '#{version}")) << first[0];
    EXPECT_EQ(first[1], "refresh-client -f pause-after=5");
    EXPECT_TRUE(first[2].starts_with("list-clients")) << first[2];
    co_return;
  });
}

TEST(ClientFake, TypedKeysGoOutWithoutWaitingForTheAnswersBefore) {
  FakeTmux fake;
  // No send-keys is answered before the third is received.
  int keys = 0;
  fake.holds = [&](const std::string& cmd) { return cmd.starts_with("send-keys") && ++keys < 3; };
  fake.releases = [](const std::string& cmd) { return cmd.starts_with("send-keys"); };
  with_started(fake, [&](control::Client& c) -> asio::awaitable<void> {
    std::vector<control::KeyBatches::Batch> batches;
    batches.push_back({"%0", SecretString(std::string_view("ab"))});
    batches.push_back({"%1", SecretString(std::string_view("x"))});
    batches.push_back({"%0", SecretString(std::string_view("c"))});
    EXPECT_TRUE(c.send_batches(std::move(batches)));
    EXPECT_TRUE(co_await eventually([&] { return keys == 3 && fake.held.empty(); }));
    std::vector<std::string> sent;
    for (const auto& r : fake.received)
      if (r.starts_with("send-keys")) sent.push_back(r);
    EXPECT_EQ(sent, (std::vector<std::string>{"send-keys -H -t '%0' 61 62", "send-keys -H -t '%1' 78",
                                              "send-keys -H -t '%0' 63"}));
    // The answers came in order: the next command is answered as usual.
    auto a = co_await c.send_line("display-message -p after");
    EXPECT_TRUE(a && a->ok);
    // A batch for a pane that cannot be named is refused; the others still go.
    std::vector<control::KeyBatches::Batch> mixed;
    mixed.push_back({"bad pane", SecretString(std::string_view("y"))});
    mixed.push_back({"%0", SecretString(std::string_view("z"))});
    EXPECT_FALSE(c.send_batches(std::move(mixed)));
    EXPECT_TRUE(co_await eventually([&] { return fake.got("send-keys -H -t '%0' 7a"); }));
  });
}

TEST(ClientFake, JsonLayoutsWithFloatingPanes) {
  FakeTmux fake;
  fake.version = "3.8";
  const std::string json =
      R"({"V":2,"L":{"x":0,"y":0,"w":80,"h":24,"t":"h","c":[{"x":0,"y":0,"w":80,"h":24,"t":"p","I":"%0"},)"
      R"({"x":4,"y":4,"w":20,"h":6,"t":"p","I":"%0","z":2}]}})";
  with_fake(fake, {}, [&](ClientResult& c) -> asio::awaitable<void> {
    EXPECT_TRUE(c);
    if (!c) co_return;
    co_await fake.write("%layout-change @0 " + json + " " + json + " *Z\n");
    EXPECT_TRUE(co_await eventually([&] {
      const auto m = (*c)->layout_snapshot();
      return !m.windows.empty() && m.windows[0].layout && m.windows[0].layout->floating.size() == 1;
    }));
    const auto m = (*c)->layout_snapshot();
    EXPECT_TRUE(m.windows[0].zoomed);
    EXPECT_EQ(m.windows[0].layout->root->pane, "%0");
  });
}

TEST(ClientFake, AnswersNobodyAskedForAndForeignBlocks) {
  {
    FakeTmux fake;
    with_fake(fake, {}, [&](ClientResult& c) -> asio::awaitable<void> {
      EXPECT_TRUE(c);
      if (!c) co_return;
      // A hook's block (no client flag) is dropped; the client goes on.
      const std::vector<std::string> hook{"hook output"};
      co_await fake.block(hook, true, 0);
      auto a = co_await (*c)->send_line("display-message -p x");
      EXPECT_TRUE(a && a->ok);
      // An answer with nothing in flight ends the client.
      const std::vector<std::string> stray{"stray"};
      co_await fake.block(stray, true, 1);
      auto st = co_await (*c)->wait_end();
      EXPECT_EQ(st.outcome, Outcome::failed);
      EXPECT_EQ(st.text, "answer without a command");
      auto later = co_await (*c)->send_line("display-message -p y");
      EXPECT_FALSE(later);
      EXPECT_EQ((*c)->shared()->stats.foreign_blocks, 1u);
    });
  }
}

TEST(ClientFake, ABlockOver64MiBEndsTheClient) {
  FakeTmux fake;
  with_fake(fake, {}, [&](ClientResult& c) -> asio::awaitable<void> {
    EXPECT_TRUE(c);
    if (!c) co_return;
    co_await fake.write("%begin 1700000000 999 1\n");
    const std::string mib(1 << 20, 'x');
    std::string chunk;
    for (int i = 0; i < 8; ++i) chunk += mib + "\n";
    for (int i = 0; i < 9 && (*c)->status().outcome == Outcome::running; ++i) co_await fake.write(chunk);
    auto st = co_await (*c)->wait_end();
    EXPECT_EQ(st.outcome, Outcome::failed);
    EXPECT_EQ(st.text, "block too large");
  });
}

TEST(ClientFake, APaneForgingABlockEndFailsClosed) {
  FakeTmux fake;
  // The visible capture holds a line that looks like the end of its own block,
  // followed by a forged notification.
  fake.script = [&](const std::string& cmd) -> std::optional<Scripted> {
    if (cmd == "capture-pane -p -e -t '%0'")
      return Scripted{{"before", fmt::format("%end 1700000000 {} 1", fake.number), "%exit forged", "%output %0 x",
                       "after"}};
    return std::nullopt;
  };
  auto sink = std::make_shared<RecordingSink>();
  control::StartOptions o;
  o.sink = sink;
  with_fake(fake, std::move(o), [&](ClientResult& c) -> asio::awaitable<void> {
    if (!c) {
      EXPECT_EQ(c.error().kind, MuxError::Kind::unexpected_output);
      co_return;
    }
    auto st = co_await (*c)->wait_end();
    EXPECT_EQ(st.outcome, Outcome::failed) << st.text;
    EXPECT_NE(st.outcome, Outcome::exited);
  });
}

// The pane changes size after its state was answered (this client's own
// resize, or another client's), and the layout change comes only after the
// capture: the screen is checked against the height asked for right before it.
TEST(ClientFake, AScreenCaptureAfterAResizeIsCheckedAgainstTheHeightAskedRightBeforeIt) {
  struct Case {
    const char* name;
    std::string state;    // the state answer, height 24
    std::size_t height;   // the height answered right before the screen capture
    std::size_t screen;   // the screen capture's lines
    std::size_t saved;    // the saved screen's lines (alternate screen only)
    bool fails;
  };
  const std::string normal = "80 24 0 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0 23 0 ";
  const std::string alternate = "80 24 0 1 0 0 1 0 0 0 1 0 0 0 0 0 0 0 23 0 ";
  const Case cases[] = {
      {"shrunk", normal, 20, 20, 0, false},
      {"grown", normal, 30, 30, 0, false},
      {"more lines than answered", normal, 24, 30, 0, true},
      {"fewer lines than answered", normal, 30, 24, 0, true},
      {"saved screen of an older size", alternate, 30, 30, 20, false},
      {"saved screen over the height asked", alternate, 24, 24, 25, true},
  };
  for (const auto& k : cases) {
    FakeTmux fake;
    bool resized = false;
    fake.script = [&](const std::string& cmd) -> std::optional<Scripted> {
      if (cmd.find("#{pane_width}") != std::string::npos && cmd.starts_with("display-message -p -t '%0'")) {
        resized = true;
        return Scripted{{k.state}};
      }
      if (!resized) return std::nullopt;
      if (cmd == "display-message -p -t '%0' '#{pane_height}'") return Scripted{{std::to_string(k.height)}};
      if (cmd.starts_with("capture-pane -p -e -a -q -t '%0' -S 0 -E 23"))
        return Scripted{std::vector<std::string>(k.saved, "saved line")};
      if (cmd == "capture-pane -p -e -t '%0'") return Scripted{std::vector<std::string>(k.screen, "fresh line")};
      return std::nullopt;
    };
    auto sink = std::make_shared<RecordingSink>();
    control::StartOptions o;
    o.sink = sink;
    with_fake(
        fake, std::move(o),
        [&](ClientResult& c) -> asio::awaitable<void> {
          EXPECT_TRUE(c) << k.name;
          if (!c) co_return;
          if (k.fails) {
            auto st = co_await (*c)->wait_end();
            EXPECT_EQ(st.outcome, Outcome::failed) << k.name;
            EXPECT_EQ(st.text, "unexpected answer shape") << k.name;
            EXPECT_EQ(sink->output_of("%0").find("fresh line"), std::string::npos) << k.name;
            co_return;
          }
          EXPECT_TRUE(co_await eventually([&] { return sink->output_of("%0").find("fresh line") != std::string::npos; }))
              << k.name;
          EXPECT_EQ((*c)->status().outcome, Outcome::running) << k.name;
        },
        [&](FakeTmux& f, const std::string& cmd) -> asio::awaitable<void> {
          if (cmd == "capture-pane -p -e -t '%0'" && k.height != 24) {
            const auto l = classic(fmt::format("80x{},0,0,0", k.height));
            co_await f.write("%layout-change @0 " + l + " " + l + " *\n");
          }
        });
  }
}

// The exit status of a dead pane stays in the model though a later listing
// shows the pane dead without it (listed before tmux had reaped the program),
// and the status poll's answer, unchanged since, puts it back.
TEST(ClientFake, ADeadPanesExitStatusSurvivesAListingWithoutIt) {
  FakeTmux fake;
  int listings = 0;
  bool dead = false;
  fake.script = [&](const std::string& cmd) -> std::optional<Scripted> {
    if (cmd.starts_with("list-panes -s -F '#{pane_id}"))
      return dead ? Scripted{{"%0 1 3 0  0  bash"}} : Scripted{{"%0 0  0  1  bash"}};
    if (!cmd.starts_with("list-panes -s -F '#{window_id}") && !cmd.starts_with("list-panes -t '@0'"))
      return std::nullopt;
    ++listings;
    return dead ? Scripted{{"@0 %0 0 1 1  80 24 0 bash t /tmp"}} : Scripted{{"@0 %0 0 1 0  80 24 0 bash t /tmp"}};
  };
  with_fake(fake, {}, [&](ClientResult& c) -> asio::awaitable<void> {
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto status = [&]() -> std::optional<std::int32_t> {
      const auto m = (*c)->layout_snapshot();
      if (m.windows.empty() || m.windows[0].panes.empty() || !m.windows[0].panes[0].dead) return std::nullopt;
      return m.windows[0].panes[0].exit_status;
    };
    EXPECT_TRUE(co_await eventually([&] {
      const auto m = (*c)->layout_snapshot();
      return !m.windows.empty() && m.windows[0].panes.size() == 1;
    }));
    dead = true;
    EXPECT_TRUE(co_await eventually([&] { return status() == 3; }));
    // The window listed again: the row has the pane dead, its status blank.
    const int before = listings;
    co_await fake.write("%window-add @0\n");
    EXPECT_TRUE(co_await eventually([&] { return listings > before; }));
    // One more status poll answered after the listing.
    const auto polls = [&] {
      return std::count_if(fake.received.begin(), fake.received.end(),
                           [](const std::string& r) { return r.starts_with("list-panes -s -F '#{pane_id}"); });
    };
    const auto seen = polls();
    EXPECT_TRUE(co_await eventually([&] { return polls() > seen + 1; }));
    EXPECT_EQ(status(), 3);
  });
}

TEST(ClientFake, ListingRowsThatDoNotParseNeverRemovePanes) {
  FakeTmux fake;
  int listings = 0;
  fake.script = [&](const std::string& cmd) -> std::optional<Scripted> {
    if (!cmd.starts_with("list-panes -s -F '#{window_id}") && !cmd.starts_with("list-panes -t '@0'"))
      return std::nullopt;
    if (listings++ == 0) return Scripted{{"@0 %0 0 1 0  80 24 0 bash t /tmp", "@0 %1 1 0 0  80 24 0 vim t /tmp"}};
    // %1's path holds a line feed: its row splits in two.
    return Scripted{{"@0 %0 0 1 0  80 24 0 bash t /tmp", "@0 %1 1 0 0  80 24 0 vim t /tmp/a", "b"}};
  };
  with_fake(fake, {}, [&](ClientResult& c) -> asio::awaitable<void> {
    EXPECT_TRUE(c);
    if (!c) co_return;
    EXPECT_TRUE(co_await eventually([&] {
      const auto m = (*c)->layout_snapshot();
      return !m.windows.empty() && m.windows[0].panes.size() == 2;
    }));
    const std::string l = classic("80x24,0,0{40x24,0,0,0,39x24,41,0,1}");
    co_await fake.write("%layout-change @0 " + l + " " + l + " *\n");
    co_await fake.write("%window-add @0\n");  // asks for the window's panes again
    EXPECT_TRUE(co_await eventually([&] { return (*c)->shared()->stats.bad_rows > 0; }));
    const auto m = (*c)->layout_snapshot();
    EXPECT_EQ(m.windows[0].panes.size(), 2u);
  });
}

TEST(QueueTest, ThirtyThreeCommandsWaitForAnswersInOrder) {
  std::vector<std::string> written;
  control::Queue q([&](std::string&& line) {
    written.push_back(std::move(line));
    return true;
  });
  for (int i = 0; i < 33; ++i)
    ASSERT_TRUE(q.submit(fmt::format("display-message -p {}", i), control::Reply::of(control::ReplyKind::none,
                                                                                    std::to_string(i))));
  EXPECT_EQ(written.size(), 32u);
  EXPECT_EQ(q.backlog(), 1u);
  auto first = q.take_answered();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "0");
  EXPECT_EQ(written.size(), 33u);
  EXPECT_EQ(written.back(), "display-message -p 32\n");
  // Behind a non-empty backlog a new command waits even with room in flight.
  control::Queue q2([&](std::string&&) { return true; });
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(q2.submit("x", control::Reply::of(control::ReplyKind::none)));
  EXPECT_EQ(q2.backlog(), 1u);
  for (const char* bad : {"a;b", "a\nb", "a\rb", "", "   "})
    EXPECT_EQ(q.submit(bad, control::Reply::of(control::ReplyKind::none)).error().kind, MuxError::Kind::invalid_input)
        << bad;
  EXPECT_FALSE(q.submit(std::string(4097, 'a'), control::Reply::of(control::ReplyKind::none)));
  const auto now = control::Queue::Clock::now();
  EXPECT_FALSE(q.late(now + std::chrono::seconds(9)));
  EXPECT_TRUE(q.late(now + std::chrono::seconds(11)));
  q.fail(MuxError::of(MuxError::Kind::unexpected_output, "x"));
  EXPECT_EQ(q.submit("y", control::Reply::of(control::ReplyKind::none)).error().display(),
            "unexpected multiplexer output: x");
}

TEST(QueueTest, TheBacklogIsBounded) {
  control::Queue q([](std::string&&) { return true; });
  for (std::size_t i = 0; i < control::kMaxInFlight + control::kMaxBacklog; ++i)
    ASSERT_TRUE(q.submit("send-keys -H -t '%1' 61", control::Reply::of(control::ReplyKind::none)));
  EXPECT_EQ(q.submit("send-keys -H -t '%1' 61", control::Reply::of(control::ReplyKind::none)).error().kind,
            MuxError::Kind::busy);
}

TEST(RestartLimiterTest, TwoRestartsAMinuteThenFallBack) {
  control::RestartLimiter lim;
  const auto t0 = control::RestartLimiter::Clock::now();
  EXPECT_EQ(lim.admit(t0), std::chrono::milliseconds(500));
  EXPECT_EQ(lim.admit(t0 + std::chrono::seconds(1)), std::chrono::milliseconds(500));
  EXPECT_FALSE(lim.admit(t0 + std::chrono::seconds(2)));
  // A minute after the first ones they no longer count.
  EXPECT_TRUE(lim.admit(t0 + std::chrono::seconds(63)));
}

}  // namespace
}  // namespace korvane::mux::tmux
