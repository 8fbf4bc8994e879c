// The terminal handle: queue order, back-pressure, the input gate, sizes,
// paste routing, typed text and what the binding refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <future>
#include <thread>

#include "term/binding/tests/binding_support.h"

namespace korvane::term {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

// Each test drives a terminal handle through a Rig, feeding it program output and operations, then
// compares the bytes that reached the recording sink and the events raised with what is expected.
// A worker thread does the processing, so most tests call sync() or a barrier before looking at
// results, while answers such as busy, rejected or closed come straight from the call. Holding the
// sink stalls the worker at its next write, which lets the queues fill at a standstill. The table
// tests for pastes, typed text, keys and mouse build a fresh Rig per row, so modes never carry
// over.
TEST(Binding, ResizeBounds) {
  Rig r;
  struct Case {
    GridSize g;
    TermStatus want;
  } cases[] = {
      {{0, 24, 8, 17}, TermStatus::rejected},   {{1001, 24, 8, 17}, TermStatus::rejected},
      {{80, 0, 8, 17}, TermStatus::rejected},   {{80, 501, 8, 17}, TermStatus::rejected},
      {{1000, 500, 8, 17}, TermStatus::done},   {{100, 30, 0, 0}, TermStatus::done},
  };
  // One handle takes the rows in turn, so their order matters: the last row's zero cell size can
  // only inherit 8x17 from the 1000x500 row before it.
  for (const auto& c : cases) EXPECT_EQ(r.t().resize(c.g.packed()), c.want) << c.g.cols << "x" << c.g.rows;
  // A cell width of 0 kept the previous one.
  EXPECT_EQ(r.t().size(), (GridSize{100, 30, 8, 17}));
  // resize_view() is stricter than resize(): a zero cell width is refused here instead of keeping
  // the previous one.
  EXPECT_EQ(r.t().resize_view(GridSize{90, 20, 0, 17}.packed()), TermStatus::rejected);
  EXPECT_EQ(r.t().resize_view(GridSize{90, 20, 9, 18}.packed()), TermStatus::done);
  r.sync();
  // The sink learns the view's size only after 50 ms without a change.
  std::this_thread::sleep_for(120ms);
  // The first sync shows the worker has taken the resize; this one lets it finish what fell due
  // during the sleep before sizes() is read.
  r.sync();
  ASSERT_FALSE(r.sink->sizes().empty());
  EXPECT_EQ(r.sink->sizes().back(), (GridSize{90, 20, 9, 18}));
}

// The worker carries a name of its own, as every thread of the program does
// (ps, top and a debugger tell them apart).
TEST(Binding, TheWorkerIsNamed) {
  // Counts this process's threads by name through Linux's /proc. A thread that ends between the
  // listing and the open yields an empty name and is not counted.
  auto named = [] {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      n += name == "korvane-vt";
    }
    return n;
  };
  // Compared as a difference, since other threads of the test process may already bear the name.
  const int before = named();
  Rig r;
  ASSERT_EQ(r.t().barrier(), TermStatus::done);  // the worker runs
  EXPECT_EQ(named(), before + 1);
}

TEST(Binding, BarrierAfterOutputSeesIt) {
  Rig r(20, 4);
  r.feed("hello");
  // feed() may return before the text is parsed. The barrier queues behind these five bytes, too
  // small a backlog to be overtaken, so its completion means the screen holds them.
  ASSERT_EQ(r.t().barrier(), TermStatus::done);
  auto s = r.t().read_screen();
  ASSERT_EQ(s.status, TermStatus::done);
  ASSERT_TRUE(s.screen);
  EXPECT_EQ(s.screen->text.substr(0, 5), "hello");
}

TEST(Binding, BackPressureWithAProducerThread) {
  Rig r(80, 24);
  r.sink->hold(true);
  r.feed("\x1b[5n");  // the reply stalls the worker in the held sink
  // The timeout is the expected result: it proves the worker is stuck in the sink, so nothing
  // drains while the queue is being filled.
  ASSERT_TRUE(r.t().barrier(100ms) == TermStatus::timed_out);
  // Fill to the limit: a feed beyond 1 MiB is refused and the producer waits.
  std::string piece(64 * 1024, 'x');
  size_t accepted = 0;
  while (r.t().try_feed(piece).accepted) accepted += piece.size();
  // These two checks bracket the limit. Sixteen pieces of 64 KiB make exactly 1 MiB, and the
  // second check allows the total to fall short by at most one piece.
  EXPECT_LE(r.t().queued_output(), kMaxQueuedOutput);
  EXPECT_GE(accepted + 64 * 1024, kMaxQueuedOutput);
  // A producer thread keeps feeding; it must wait, then finish in order.
  std::atomic<bool> woke{false};
  // Registered while the queue is full, so the callback can only fire once the worker has made
  // room. The flag is atomic because the callback need not run on this thread.
  r.t().on_space([&] { woke = true; });
  std::atomic<bool> producer_done{false};
  // Eight feeds of 200 KiB come to 1600 KiB, more than the whole queue holds, so the producer has
  // to block. The last feed clears the screen and homes the cursor, so "end" stands at the top
  // left only if it was processed after all the y's.
  std::thread producer([&] {
    for (int i = 0; i < 8; ++i) (void)r.t().feed_blocking(std::string(200 * 1024, 'y'));
    (void)r.t().feed_blocking("\x1b[2J\x1b[Hend");
    producer_done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(producer_done.load());
  EXPECT_FALSE(woke.load());
  // The release has to come before join(): with the sink held the producer never finishes and
  // join() would hang.
  r.sink->hold(false);
  producer.join();
  EXPECT_TRUE(woke.load());
  // A barrier overtakes a large backlog, so wait for the output to drain first.
  while (r.t().queued_output() > 0) std::this_thread::sleep_for(1ms);
  r.sync();
  auto s = r.t().read_screen();
  ASSERT_TRUE(s.screen);
  EXPECT_EQ(s.screen->text.substr(0, 3), "end");
}

TEST(Binding, OperationsOvertakeALargeBacklog) {
  Rig r(80, 24);
  r.sink->hold(true);
  // ESC [5n asks for the device status and the terminal answers ESC [0n. That answer is a write to
  // the sink, so it marks where in the stream the worker has got to.
  r.feed("\x1b[5n");
  ASSERT_TRUE(r.sink->wait_writes(0));
  // Gives the worker time to take the query and stall on its answer, so that everything below
  // piles up behind it.
  std::this_thread::sleep_for(20ms);
  // 600 KiB of output and a second query, then a key typed after them.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(r.t().try_feed(std::string(60 * 1024, 'x')).accepted);
  ASSERT_TRUE(r.t().try_feed("\x1b[5n").accepted);
  ASSERT_EQ(r.t().perform(op::Key{KeyInput{vt::Key::character, 'k', "k"}}), TermStatus::done);
  r.sink->hold(false);
  // Waits for a number of writes rather than a sync, because a barrier could itself overtake the
  // backlog and return before the second answer is written.
  ASSERT_TRUE(r.sink->wait_writes(3));
  auto w = r.sink->writes();
  EXPECT_EQ(w[0], "\x1b[0n");
  EXPECT_EQ(w[1], "k");  // the key went ahead of the waiting output
  EXPECT_EQ(w[2], "\x1b[0n");
}

TEST(Binding, SmallBacklogKeepsOrder) {
  Rig r(80, 24);
  r.feed("\x1b[5n");
  // The same query, key, query sequence as in the backlog test, but with only a few bytes waiting,
  // so the key keeps its place between the two answers.
  ASSERT_EQ(r.t().perform(op::Key{KeyInput{vt::Key::character, 'k', "k"}}), TermStatus::done);
  r.feed("\x1b[5n");
  r.sync();
  EXPECT_EQ(r.sink->writes(), (std::vector<std::string>{"\x1b[0n", "k", "\x1b[0n"}));
}

TEST(Binding, FullOperationQueue) {
  Rig r;
  r.sink->hold(true);
  r.feed("\x1b[5n");
  std::this_thread::sleep_for(50ms);  // the worker is now stalled
  // Counts the operations accepted before the first refusal. ScrollBy{0} moves nothing, and the
  // cap of 10000 ends the loop if no refusal comes. The stalled worker takes nothing out, so the
  // count must equal the limit exactly.
  size_t n = 0;
  while (r.t().perform(op::ScrollBy{0}) == TermStatus::done && n < 10000) ++n;
  EXPECT_EQ(n, kMaxQueuedOps);
  EXPECT_EQ(r.t().perform(op::ScrollBy{1}), TermStatus::busy);
  EXPECT_EQ(r.t().perform(op::Mouse{1, 1, 0, 2, 0, 0}), TermStatus::done);  // motion dropped quietly
  // A button press, unlike motion, is reported as busy when it cannot be queued, so the caller
  // learns that it was lost.
  EXPECT_EQ(r.t().perform(op::Mouse{1, 1, 0, 0, 1, 1}), TermStatus::busy);
}

TEST(Binding, ClosedGateDropsInputOnly) {
  Rig r;
  // The gate is shut before anything is queued, so no input can slip through ahead of it.
  r.t().gate()->open = false;
  std::vector<TerminalOp> inputs;
  inputs.emplace_back(op::Key{KeyInput{vt::Key::character, 'a', "a"}});
  inputs.emplace_back(op::Mouse{1, 1, 0, 0, 1, 1});
  inputs.emplace_back(op::Focus{true});
  inputs.emplace_back(op::InputText{false, false, WipedBytes("x")});
  inputs.emplace_back(op::InputBytes{false, WipedBytes("y")});
  inputs.emplace_back(op::TypeText{WipedBytes("z")});
  inputs.emplace_back(op::SetOverlay{0, WipedBytes("w")});
  // Dropped input still answers done: a caller cannot tell from the status that the gate was shut.
  for (auto& o : inputs) EXPECT_EQ(r.t().perform(std::move(o)), TermStatus::done);
  // Sizes and colours are not input and pass the closed gate; the 40 columns checked at the end
  // show that the resize took effect.
  EXPECT_EQ(r.t().resize(GridSize{40, 10, 8, 17}.packed()), TermStatus::done);
  EXPECT_EQ(r.t().perform(op::SetColors{0x111111, 0x222222, {}, {}}), TermStatus::done);
  r.sync();
  EXPECT_EQ(r.sink->all(), "");
  EXPECT_EQ(r.t().size().cols, 40);
}

TEST(Binding, ColoursAreChecked) {
  Rig r;
  // A palette of 8 entries is refused, while an empty one and one of 256 are accepted.
  EXPECT_EQ(r.t().perform(op::SetColors{0, 0, {}, std::vector<uint32_t>(8, 0)}), TermStatus::rejected);
  // 0x1000000 is one more than 0xFFFFFF, the largest 24-bit colour.
  EXPECT_EQ(r.t().perform(op::SetColors{0x1000000, 0, {}, {}}), TermStatus::rejected);
  EXPECT_EQ(r.t().perform(op::SetColors{0, 0, 0xFFFFFF, std::vector<uint32_t>(256, 1)}), TermStatus::done);
}

TEST(Binding, CloseDropsEverything) {
  Rig r;
  r.sink->hold(true);
  r.feed("\x1b[5n");
  ASSERT_TRUE(r.t().try_feed("queued").accepted);
  // Closing while the sink is still held guarantees that "queued" has not been processed yet, so
  // it has to be discarded rather than shown.
  r.t().close();
  r.sink->hold(false);
  EXPECT_EQ(r.t().perform(op::ScrollBy{1}), TermStatus::closed);
  EXPECT_TRUE(r.t().try_feed("x").closed);
  EXPECT_EQ(r.t().feed_blocking("x"), TermStatus::closed);
  EXPECT_EQ(r.t().queued_output(), 0u);
  // Exited still arrives after a close. It is waited for because the worker may only get to it
  // after the sink is released.
  ASSERT_TRUE(r.events->wait_for<event::Exited>());
}

TEST(Binding, StopDeliversQueuedOutputThenProcessExitOnce) {
  Rig r;
  r.feed("\x1b]2;done\x07");
  // Unlike close(), stop() refuses new output at once but lets the queued title through first. Its
  // two arguments come back as has_code and code in the ProcessExit event.
  r.t().stop(true, 3);
  EXPECT_TRUE(r.t().try_feed("late").closed);
  // Joining first means the worker can add no more events while the list is examined by position.
  r.t().join();
  auto ev = r.events->events();
  // Guards the indexing below, which counts from the end because other events may come before
  // these three.
  ASSERT_GE(ev.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<event::Title>(ev[ev.size() - 3]));
  auto exit = std::get_if<event::ProcessExit>(&ev[ev.size() - 2]);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->has_code);
  EXPECT_EQ(exit->code, 3);
  EXPECT_TRUE(std::holds_alternative<event::Exited>(ev.back()));
  EXPECT_EQ(r.events->of<event::Exited>().size(), 1u);
  // A close after the stop must not announce the exit a second time.
  r.t().close();
  EXPECT_EQ(r.events->of<event::Exited>().size(), 1u);
}

TEST(Binding, EventsOfOutput) {
  Rig r;
  r.feed("\x07\x07");  // the second bell is within 100 ms
  r.feed("\x1b]2;" + std::string(2000, 'a') + "\x07");
  // In order: working directory, prompt mark A, mark D with exit code 7, a notification and a full
  // reset. The last literal is split because "\x1bc" would be read as one hex escape.
  r.feed("\x1b]7;file://h/tmp\x07\x1b]133;A\x07\x1b]133;D;7\x07\x1b]9;hi\x07\x1b" "c");
  r.sync();
  EXPECT_EQ(r.events->of<event::Bell>().size(), 1u);
  auto titles = r.events->of<event::Title>();
  ASSERT_EQ(titles.size(), 1u);
  // The title of 2000 characters is shortened, not dropped: one event arrives, with at most 1024
  // bytes.
  EXPECT_LE(titles[0].title.size(), 1024u);
  ASSERT_EQ(r.events->of<event::WorkingDirectory>().size(), 1u);
  auto marks = r.events->of<event::PromptMark>();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[1].mark, 3);
  EXPECT_TRUE(marks[1].has_exit_code);
  EXPECT_EQ(marks[1].exit_code, 7);
  auto notes = r.events->of<event::Notification>();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].osc, 9u);
  EXPECT_EQ(notes[0].text, "hi");
  EXPECT_EQ(r.events->of<event::Reset>().size(), 1u);
}

TEST(Binding, RefusesWhatTheEmulatorRefuses) {
  Rig r;
  r.feed("\x1b]52;c;?\x07");  // clipboard read
  r.feed("\x1b]2;secret\x07\x1b[21t");  // title report
  // kitty image from a file by name, and from shared memory.
  r.feed("\x1b_Gf=100,t=f,i=5,a=T;L2V0Yy9wYXNzd2Q=\x1b\\");
  r.feed("\x1b_Gf=100,t=s,i=6,a=T;L2Rldi9zaG0veA==\x1b\\");
  r.sync();
  std::string all = r.sink->all();
  // Looks for traces of the refused answers instead of an empty sink, so other replies, such as an
  // error for an image, do not fail the test.
  EXPECT_EQ(all.find("52;"), std::string::npos);
  EXPECT_EQ(all.find("secret"), std::string::npos);
  EXPECT_EQ(r.t().image(5), nullptr);
  EXPECT_EQ(r.t().image(6), nullptr);
}

// Pastes: every one goes through the paste encoder.
TEST(Binding, PasteNormalisation) {
  struct Case {
    const char* name;
    bool bracketed, confirmed;
    // Control characters are written as separate literals where a "b" follows, since "\x03b" would
    // be one escape. On the way out "\n" and "\r\n" each become a single CR, so "a\r\nb\n" is sent
    // as "a\rb\r". An end marker inside the paste loses only its ESC, leaving "[201~" as harmless
    // text.
    std::string text;
    std::string sent;  // empty: held back
    bool preview;
  } cases[] = {
      {"one line", false, false, "ls -l", "ls -l", false},
      {"lines unbracketed, unconfirmed", false, false, "a\nb", "", true},
      {"lines unbracketed, confirmed", false, true, "a\r\nb\n", "a\rb\r", false},
      {"lines bracketed", true, false, "a\nb", "\x1b[200~a\rb\x1b[201~", false},
      {"end marker stripped", true, true, "x\x1b[201~y", "\x1b[200~x[201~y\x1b[201~", false},
      {"C0 asks first", false, false, "a\x03" "b", "", true},
      {"C0 confirmed", false, true, "a\x03" "b", "a\x03" "b", false},
      {"C1 asks first", true, false, "a\xc2\x9b" "b", "", true},
      {"tab is fine", false, false, "a\tb", "a\tb", false},
      {"bracketed C0 asks", true, false, "\x1b[31m", "", true},
  };
  for (const auto& c : cases) {
    Rig r;
    // Bracketed mode has to be on before the paste. It lets several lines through unasked, but
    // control characters still need confirmation.
    if (c.bracketed) r.feed("\x1b[?2004h");
    ASSERT_EQ(r.t().perform(op::InputBytes{c.confirmed, WipedBytes(c.text)}), TermStatus::done);
    r.sync();
    EXPECT_EQ(r.sink->all(), c.sent) << c.name;
    // The status is done even for a paste that was held back; only the preview event and the empty
    // sink tell the difference.
    EXPECT_EQ(r.events->of<event::InputPreview>().size(), c.preview ? 1u : 0u) << c.name;
  }
}

TEST(Binding, InputPreviewCountsLines) {
  Rig r(80, 24, true);
  ASSERT_EQ(r.t().perform(op::InputBytes{false, WipedBytes("ls\npwd\n")}), TermStatus::done);
  ASSERT_EQ(r.t().perform(op::InputText{false, false, WipedBytes("a\nb")}), TermStatus::done);
  r.sync();
  auto p = r.events->of<event::InputPreview>();
  ASSERT_EQ(p.size(), 2u);
  // A final newline does not open another line, so "ls\npwd\n" counts as 2, just like "a\nb". The
  // preview keeps the newlines as given, without the change to CR.
  EXPECT_EQ(p[0].lines, 2u);
  EXPECT_EQ(p[0].preview, "ls\npwd\n");
  EXPECT_EQ(p[1].lines, 2u);
  EXPECT_EQ(r.sink->all(), "");
}

TEST(Binding, TypedTextUnderKittyKeys) {
  // "\x1b[>8u" turns on kitty's reporting of all keys as escape codes, so "hé" becomes one report
  // per character, 104 and 233. Adding 16 for associated text (24) gives a single report with key
  // 0 and the text 104:233. Tab stays a plain byte.
  struct Case {
    const char* modes;
    std::string text, sent;
  } cases[] = {
      {"", "hé\n", "hé\r"},
      {"\x1b[>8u", "hé", "\x1b[104u\x1b[233u"},  // was "CSI 0 u": the text was lost
      {"\x1b[>24u", "hé", "\x1b[0;;104:233u"},
      {"\x1b[>8u", "a\tb", "\x1b[97u\t\x1b[98u"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.feed(c.modes);
    ASSERT_EQ(r.t().perform(op::TypeText{WipedBytes(c.text)}), TermStatus::done);
    r.sync();
    EXPECT_EQ(r.sink->all(), c.sent) << c.modes;
  }
}

TEST(Binding, KeysThroughTheEncoder) {
  // Ctrl acts on the text, not on the key: Ctrl+Shift+2 producing "@" (0x40) gives the NUL byte.
  // In the last two rows the modifier is 1 plus 4 for Ctrl, hence 5, and 99 is the code of "c".
  struct Case {
    const char* modes;
    KeyInput key;
    std::string sent;
  } cases[] = {
      {"", {vt::Key::character, 'a', "a"}, "a"},
      {"", {vt::Key::tab}, "\t"},
      {"", {vt::Key::character, 'q', "@"}, "@"},  // AltGr+q on a German layout: the text counts
      {"", {vt::Key::none, 0, "", 0, vt::KeyAction::press, true}, ""},
      {"\x1b[>8u", {vt::Key::none, 0, "", 0, vt::KeyAction::press, true}, "\x1b[57453u"},
      {"", {vt::Key::character, '2', "@", vt::kModCtrl | vt::kModShift}, std::string(1, '\0')},
      {"\x1b[>4;2m", {vt::Key::character, 'c', "c", vt::kModCtrl}, "\x1b[27;5;99~"},
      {"\x1b[>1u", {vt::Key::character, 'c', "c", vt::kModCtrl}, "\x1b[99;5u"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.feed(c.modes);
    ASSERT_EQ(r.t().perform(op::Key{c.key}), TermStatus::done);
    r.sync();
    EXPECT_EQ(r.sink->all(), c.sent) << c.modes << " " << c.key.text;
  }
}

TEST(Binding, FocusOnlyWhenAsked) {
  Rig r;
  // Sent before mode 1004 is on, so it must leave no trace; only the later loss of focus is
  // reported, as ESC [O.
  ASSERT_EQ(r.t().perform(op::Focus{true}), TermStatus::done);
  r.feed("\x1b[?1004h");
  ASSERT_EQ(r.t().perform(op::Focus{false}), TermStatus::done);
  r.sync();
  EXPECT_EQ(r.sink->all(), "\x1b[O");
}

TEST(Binding, MouseReportsInEveryModeAndEncoding) {
  // Positions are pixels. With 8x17 cells, 20,20 lies in column 20/8+1 = 3 and row 20/17+1 = 2.
  // Mode 1016 reports pixels instead, also counted from one, hence 21;21.
  struct Case {
    const char* modes;
    // The third value holds modifiers, the fourth the action (0 press, 1 release, 2 motion) and
    // the fifth the button. Ctrl+middle is 16+1 = 17, motion adds 32 (35 with no button, 32 with
    // the left one), and the wheel starts at 64.
    op::Mouse m;
    // The oldest encoding adds 32 to each value and sends it as a character: button 0 is a space,
    // column 3 is "#" and row 2 is a double quote.
    std::string sent;
  } cases[] = {
      {"", {20, 20, 0, 0, 1, 1}, ""},
      {"\x1b[?1000h", {20, 20, 0, 0, 1, 1}, "\x1b[M #\""},
      {"\x1b[?1000h\x1b[?1006h", {20, 20, 0, 0, 1, 1}, "\x1b[<0;3;2M"},
      {"\x1b[?1000h\x1b[?1006h", {20, 20, 0, 1, 1, 0}, "\x1b[<0;3;2m"},
      {"\x1b[?1000h\x1b[?1006h", {20, 20, 2, 0, 3, 1}, "\x1b[<17;3;2M"},  // ctrl + middle
      {"\x1b[?1000h\x1b[?1006h", {20, 20, 0, 0, 4, 1}, "\x1b[<64;3;2M"},
      {"\x1b[?1000h\x1b[?1006h", {20, 20, 0, 2, 0, 0}, ""},  // motion needs 1002/1003
      {"\x1b[?1003h\x1b[?1006h", {20, 20, 0, 2, 0, 0}, "\x1b[<35;3;2M"},
      {"\x1b[?1002h\x1b[?1006h", {20, 20, 0, 2, 1, 0}, "\x1b[<32;3;2M"},
      {"\x1b[?1000h\x1b[?1015h", {20, 20, 0, 0, 1, 1}, "\x1b[32;3;2M"},
      {"\x1b[?1000h\x1b[?1016h", {20, 20, 0, 0, 1, 1}, "\x1b[<0;21;21M"},
      {"\x1b[?9h", {20, 20, 0, 0, 1, 1}, "\x1b[M #\""},
  };
  for (const auto& c : cases) {
    Rig r;
    r.feed(c.modes);
    ASSERT_EQ(r.t().perform(op::Mouse{c.m}), TermStatus::done);
    r.sync();
    EXPECT_EQ(r.sink->all(), c.sent) << c.modes << " action " << int(c.m.action) << " button " << int(c.m.button);
  }
}

TEST(Binding, LinkAndSelectionReplies) {
  Rig r(20, 4);
  r.feed("\x1b]8;;https://example.org\x1b\\link\x1b]8;;\x1b\\ word");
  r.sync();
  // "link" fills columns 0 to 3 and "word" columns 5 to 8, so column 1 has a target while column 7
  // has none.
  auto l = r.t().link_at(1, 0);
  EXPECT_EQ(l.status, TermStatus::done);
  EXPECT_EQ(l.text.value_or(""), "https://example.org");
  EXPECT_FALSE(r.t().link_at(7, 0).text);
  ASSERT_EQ(r.t().perform(op::SelectAt{2, 6, 0}), TermStatus::done);
  // No sync is needed in between: the copy already sees the selection queued just before it.
  auto s = r.t().copy_selection();
  EXPECT_EQ(s.text.value_or(""), "word");
}

// The scrollback limit holds through resizes, whether configured at the start
// or changed on the running terminal.
TEST(Binding, ScrollbackLimitHoldsThroughResizes) {
  struct Case {
    uint32_t configured;
    std::optional<uint32_t> changed;
    bool keeps;  // the lines past 10000
  } cases[] = {{10000, std::nullopt, false}, {25000, std::nullopt, true}, {10000, 25000, true}, {25000, 10000, false}};
  for (const auto& c : cases) {
    const uint32_t lines = c.changed.value_or(c.configured);
    Rig r(20, 4, false, c.configured);
    // The limit is changed before the resize and the resize comes before any output, so a resize
    // that fell back to the configured limit would show in the text kept.
    if (c.changed) ASSERT_EQ(r.t().perform(op::SetScrollback{*c.changed}), TermStatus::done);
    ASSERT_EQ(r.t().perform(op::Resize{GridSize{24, 5, 8, 16}}), TermStatus::done);
    std::string out;
    for (int i = 1; i <= 30000; ++i) out += std::to_string(i) + "\r\n";
    r.feed(out);
    r.sync();
    // Asking for more rows than exist selects everything, scrollback included.
    ASSERT_EQ(r.t().perform(op::SelectRows{UINT32_MAX}), TermStatus::done);
    const auto text = r.t().copy_selection().text.value_or("");
    EXPECT_EQ(text.find("\n12345\n") != std::string::npos, c.keeps) << lines;
    EXPECT_NE(text.find("\n29999\n"), std::string::npos);
  }
}

// A local shell's `seq 5000` at 119x42 with 1000 lines of scrollback: the
// oldest line kept is the 1000th above the screen, whether the limit came at
// the start, from the settings or before a resize.
TEST(Binding, ScrollbackKeepsTheConfiguredLines) {
  struct Case {
    uint32_t configured;
    std::optional<uint32_t> changed;
    bool resize;
  } cases[] = {{1000, std::nullopt, false}, {10000, 1000, false}, {1000, std::nullopt, true}};
  for (const auto& c : cases) {
    Rig r(119, 42, false, c.configured);
    if (c.changed) ASSERT_EQ(r.t().perform(op::SetScrollback{*c.changed}), TermStatus::done);
    // Shrinks and returns to 119x42 before any output, so the kept lines must come out the same as
    // without a resize.
    if (c.resize) {
      ASSERT_EQ(r.t().perform(op::Resize{GridSize{100, 30, 8, 16}}), TermStatus::done);
      ASSERT_EQ(r.t().perform(op::Resize{GridSize{119, 42, 8, 16}}), TermStatus::done);
    }
    std::string out;
    for (int i = 1; i <= 5000; ++i) out += std::to_string(i) + "\r\n";
    r.feed(out);
    r.sync();
    ASSERT_EQ(r.t().perform(op::SelectRows{UINT32_MAX}), TermStatus::done);
    // Of 5000 lines, 41 are on the screen and 1000 above it, so 3959 are gone and the text starts
    // at 3960.
    const auto text = r.t().copy_selection().text.value_or("");
    // 41 lines and the empty one under them on the screen, 1000 above it.
    EXPECT_EQ(text.substr(0, 5), "3960\n") << c.configured << " " << c.resize;
  }
}

}  // namespace
}  // namespace korvane::term
