// What a session makes of its terminal's events: the state it keeps, the
// notices its subscribers get, and how both bound themselves. The programs
// are real: a bash in a pty prints the sequences.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/session/service.h"
#include "core/session/tests/manual_scheduler.h"
#include "core/session/tests/session_support.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using testing::EventLog;
using testing::wait_screen;
using testing::wait_until;

struct Bash {
  testsupport::TempDir home{"korvane-events"};
  std::shared_ptr<testing::ManualScheduler> clock = std::make_shared<testing::ManualScheduler>();
  std::unique_ptr<SessionService> service;
  OpenedTerminal opened;
  int marks = 0;

  Bash() {
    service = testing::bash_service(home.path(), clock);
    LocalRequest r = testing::bash_request({100, 30, 8, 16});
    r.shell.env = {{"PROMPT_COMMAND", ""}};
    auto o = service->open_local_session(r);
    if (o) opened = std::move(*o);
  }
  TerminalLink& link() { return *opened.link; }
  // Has the shell run `command` and waits until its output has been written.
  bool run(const std::string& command) {
    const std::string n = std::to_string(++marks);
    if (!service->write_input(opened.attachment, command + "; echo DO''NE" + n, true)) return false;
    return wait_screen(link(), "DONE" + n + "\n");
  }
  bool print(const std::string& printf_args) { return run("printf " + printf_args); }
};

TEST(TerminalEvents, TitleDirectoryAndResetAreKeptByTheSession) {
  Bash b;
  ASSERT_TRUE(b.opened.link);
  EventLog log(b.link());
  ASSERT_TRUE(b.print(R"('\033]2;build: make\007\033]7;file://box/srv/app\007')")) << testing::screen(b.link());
  EXPECT_EQ(b.link().title(), "build: make");
  EXPECT_EQ(b.link().working_directory(), "file://box/srv/app");
  ASSERT_EQ(log.of<term::event::Title>().size(), 1u);
  EXPECT_EQ(log.of<term::event::WorkingDirectory>().size(), 1u);
  // Frames reach the view through the terminal's frame listeners, never as notices.
  EXPECT_TRUE(log.of<term::event::FrameReady>().empty());

  // A full reset empties what the session kept; subscribers get no notice of it.
  ASSERT_TRUE(b.print(R"('\033]7501;state=working;id=a\007\033c')"));
  EXPECT_EQ(b.link().title(), "");
  EXPECT_EQ(b.link().working_directory(), std::nullopt);
  EXPECT_TRUE(b.link().agents().empty());
  EXPECT_TRUE(log.of<term::event::Reset>().empty());
}

TEST(TerminalEvents, AgentReportsReplaceClearByPrefixAndEndAtThePrompt) {
  Bash b;
  ASSERT_TRUE(b.opened.link);
  auto ids = [&] {
    std::string s;
    for (const auto& a : b.link().agents()) s += a.id + "=" + a.status + " ";
    return s;
  };
  ASSERT_TRUE(b.print(R"('\033]7501;state=working;id=a\007\033]7501;state=blocked;kind=auth;id=a/b\007)"
                      R"(\033]7501;state=done;id=ab\007\033]7501;state=error;id=c\007')"));
  EXPECT_EQ(ids(), "a=working a/b=blocked ab=done c=error ");
  // A repeated id replaces its entry and moves to the end.
  ASSERT_TRUE(b.print(R"('\033]7501;state=working;id=ab\007')"));
  EXPECT_EQ(ids(), "a=working a/b=blocked c=error ab=working ");
  // "clear" for a takes a and a/b, not ab.
  ASSERT_TRUE(b.print(R"('\033]7501;state=clear;id=a\007')"));
  EXPECT_EQ(ids(), "c=error ab=working ");
  // A prompt mark (OSC 133 A) ends what was working or blocked; errors stay.
  ASSERT_TRUE(b.print(R"('\033]133;A\007')"));
  EXPECT_EQ(ids(), "c=error ");
  // The list keeps the newest 256 ids.
  ASSERT_TRUE(b.run(R"(for i in $(seq 0 299); do printf '\033]7501;state=idle;id=k%d\007' $i; done)"));
  auto agents = b.link().agents();
  ASSERT_EQ(agents.size(), TerminalLink::kAgentLimit);
  EXPECT_EQ(agents.front().id, "k44");
  EXPECT_EQ(agents.back().id, "k299");
}

TEST(TerminalEvents, NotificationsAreCleanedAndAtMostOneASecond) {
  Bash b;
  ASSERT_TRUE(b.opened.link);
  EventLog log(b.link());
  // A progress report is no notice; of two real ones in a row only the first shows.
  ASSERT_TRUE(b.print(R"('\033]9;4;1;50\007\033]777;notify;Build;done \342\200\256ok\007\033]9;second\007')"));
  auto notes = log.of<OscNotification>();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (OscNotification{"Build", "done ok"}));
  // The raw event is not handed on beside the cleaned notice.
  EXPECT_TRUE(log.of<term::event::Notification>().empty());
  // An agent's report is, as written: the multiplexer manager reads it by its own rules.
  ASSERT_TRUE(b.print(R"('\033]7501;state=blocked:kind=permission:app=claude-code\007')"));
  ASSERT_TRUE(wait_until([&] { return !log.of<term::event::Notification>().empty(); }));
  const auto raw = log.of<term::event::Notification>();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].osc, 7501u);
  EXPECT_EQ(raw[0].text, "state=blocked:kind=permission:app=claude-code");
  EXPECT_EQ(log.of<OscNotification>().size(), 1u);
  // A second later the next one shows again.
  std::this_thread::sleep_for(TerminalLink::kNotificationGap + std::chrono::milliseconds(50));
  ASSERT_TRUE(b.print(R"('\033]9;third\007')"));
  notes = log.of<OscNotification>();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], (OscNotification{std::nullopt, "third"}));
}

// A shell the multiplexer manager follows: its programs' notices reach the
// subscribers as written, every one (the manager's window limits them), and
// the desktop's cleaned notice is not made; unfollowed, the notice is back.
TEST(TerminalEvents, AFollowedShellsNoticesGoOnAsWritten) {
  Bash b;
  ASSERT_TRUE(b.opened.link);
  EventLog log(b.link());
  b.link().set_notices_followed(true);
  ASSERT_TRUE(b.print(R"('\033]777;notify;Build;done\007\033]9;second\007\033]7501;state=idle\007')"));
  ASSERT_TRUE(wait_until([&] { return log.of<term::event::Notification>().size() == 3; }));
  const auto raw = log.of<term::event::Notification>();
  EXPECT_EQ(raw[0].osc, 777u);
  EXPECT_EQ(raw[0].text, "notify;Build;done");
  EXPECT_EQ(raw[1].osc, 9u);
  EXPECT_EQ(raw[1].text, "second");
  EXPECT_TRUE(log.of<OscNotification>().empty());
  b.link().set_notices_followed(false);
  ASSERT_TRUE(b.print(R"('\033]9;third\007')"));
  ASSERT_TRUE(wait_until([&] { return !log.of<OscNotification>().empty(); }));
  EXPECT_EQ(log.of<OscNotification>()[0], (OscNotification{std::nullopt, "third"}));
  EXPECT_EQ(log.of<term::event::Notification>().size(), 3u);
}

TEST(TerminalEvents, MutedBellsReachNoSubscriber) {
  Bash b;
  ASSERT_TRUE(b.opened.link);
  EventLog log(b.link());
  ASSERT_TRUE(b.print(R"('\007')"));
  ASSERT_EQ(log.of<term::event::Bell>().size(), 1u);
  b.link().set_bell_muted(true);
  // Past the terminal's own 100 ms bell limit, so only the mute holds it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(b.print(R"('\007')"));
  EXPECT_EQ(log.of<term::event::Bell>().size(), 1u);
}

// The program's exit status stays with the session after the end, and the end
// notice carries it: a subscriber that missed the exit still learns the code.
TEST(TerminalEvents, TheExitStatusOutlivesTheProgramAndTravelsWithTheEnd) {
  Bash b;
  ASSERT_TRUE(b.opened.link);
  EXPECT_EQ(b.link().exit_status(), std::nullopt);
  ASSERT_TRUE(b.run("true"));
  EXPECT_EQ(b.link().exit_status(), std::nullopt);  // a command's status is not the shell's
  EventLog log(b.link());
  ASSERT_TRUE(b.service->write_input(b.opened.attachment, "exit 3", true));
  ASSERT_TRUE(wait_until([&] { return !log.of<term::event::Exited>().empty(); }));
  auto status = b.link().exit_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->has_code);
  EXPECT_EQ(status->code, 3);
  auto ends = log.of<term::event::Exited>();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].has_code);
  EXPECT_EQ(ends[0].code, 3);
  EXPECT_TRUE(b.link().ended());
}

TEST(TerminalEvents, AFullQueueLosesTheOldestAndSaysHowMany) {
  // Wake-ups wait until the test runs them, as a busy UI thread would.
  std::vector<std::function<void()>> pending;
  term::EventFanout<TerminalNotice> fanout([&](std::function<void()> f) {
    pending.push_back(std::move(f));
    return true;
  });
  std::vector<TerminalNotice> got;
  auto sub = TerminalLink::subscriber([&](TerminalNotice n) { got.push_back(std::move(n)); });
  fanout.add(sub);
  for (int i = 0; i < 1030; ++i) fanout.push(TerminalNotice(term::TerminalEvent(term::event::Title{std::to_string(i)})));
  ASSERT_EQ(pending.size(), 1u);  // one wake-up for the whole burst
  while (!pending.empty()) {
    auto f = std::move(pending.front());
    pending.erase(pending.begin());
    f();
  }
  ASSERT_EQ(got.size(), 1025u);
  ASSERT_TRUE(std::holds_alternative<NoticesDropped>(got[0]));
  EXPECT_EQ(std::get<NoticesDropped>(got[0]).count, 6u);
  auto title = [&](size_t i) { return std::get<term::event::Title>(std::get<term::TerminalEvent>(got[i])).title; };
  EXPECT_EQ(title(1), "6");
  EXPECT_EQ(title(1024), "1029");
}

TEST(TerminalEvents, OscNotificationForms) {
  struct Case {
    std::uint32_t osc;
    std::string text;
    std::optional<OscNotification> want;
  };
  const std::string long_body(300, 'x');
  const Case cases[] = {
      {9, "Build finished", OscNotification{std::nullopt, "Build finished"}},
      {9, "4;1;50", std::nullopt},    // progress
      {9, "12;x", std::nullopt},      // another sub-command
      {9, "123;x", OscNotification{std::nullopt, "123;x"}},
      {9, "   ", std::nullopt},
      {9, "a\tb\x1b[31m", OscNotification{std::nullopt, "ab[31m"}},
      {9, long_body, OscNotification{std::nullopt, std::string(240, 'x')}},
      {777, "notify;Build;done", OscNotification{"Build", "done"}},
      {777, "notify;Only title", OscNotification{"Only title", ""}},
      {777, "notify; ;body", OscNotification{std::nullopt, "body"}},
      {777, "notify; ; ", std::nullopt},
      {777, "other;x;y", std::nullopt},
      {7501, "state=done", std::nullopt},
      {9, "\xff\xfe", OscNotification{std::nullopt, "\xef\xbf\xbd\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(osc_notification(c.osc, c.text), c.want) << c.osc << " " << c.text;
  EXPECT_EQ(clean_text("a\u202eb\u2066c", 10), "abc");
  EXPECT_EQ(clean_text("a\tb", 10), "ab");
  EXPECT_EQ(clean_text("abc", 0), "");
}

}  // namespace
}  // namespace korvane::core::session
