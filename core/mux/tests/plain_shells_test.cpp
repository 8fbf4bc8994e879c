// Plain shells in the manager: the notices their programs ask for (OSC 9 and
// 777) through the rate window, a finished command the user asked to hear
// about (OSC 133 "D"), and replies to a question typed into the shell with
// their audit entries.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <mutex>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "core/mux/agent_notifications.h"
#include "core/mux/agent_service.h"
#include "core/mux/manager_state.h"
#include "testsupport/testsupport.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::multiplexer {
namespace {

constexpr const char* kHost = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string kId = "0190aa00-0000-7000-8000-000000000001";
const std::string kKey = "plain:" + kId;

std::string b64(std::string_view s) { return crypto::base64_encode(as_bytes(s)); }

struct Shells {
  std::int64_t now = 1'000'000;
  ManagerState state{[this] { return now; }, [] { return std::string("req"); }};
  std::vector<PlainNotice> notices;
  Shells() {
    state.watch([this](const ViewEvent& e) {
      if (auto* n = std::get_if<PlainNotice>(&e)) notices.push_back(*n);
    });
    state.open_plain(PlainShell{kId, kHost, "far"});
  }
  // The notices one event asked for.
  std::vector<PlainNotice> track(std::uint32_t osc, std::string payload, std::string id = kId) {
    notices.clear();
    state.track_plain(PlainEvent{std::move(id), osc, std::move(payload)});
    return notices;
  }
  std::optional<RemoteSession> record() {
    for (auto& s : state.tracked_sessions())
      if (s.key == kKey) return s;
    return std::nullopt;
  }
};

TEST(PlainShells, ProgramNoticesPassTheRateWindow) {
  Shells f;
  // What is no notice at all, and a shell that is not followed.
  for (const auto& [osc, payload] : std::vector<std::pair<std::uint32_t, std::string>>{
           {9, "4;1;50"}, {9, "  "}, {777, "notify;;"}, {777, "other;x;y"}, {77, "x"}})
    EXPECT_TRUE(f.track(osc, payload).empty()) << osc << " " << payload;
  EXPECT_TRUE(f.track(9, "hi", "0190aa00-0000-7000-8000-0000000000ff").empty());

  auto got = f.track(777, "notify;Build;done");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, kKey);
  EXPECT_EQ(got[0].host_id, kHost);
  EXPECT_EQ(got[0].label, "far");
  EXPECT_EQ(got[0].title, std::optional<std::string>("Build"));
  EXPECT_EQ(got[0].body, "done");
  EXPECT_EQ(got[0].id, "osc:" + kId + ":1000000:777");
  EXPECT_EQ(got[0].at_ms, 1'000'000);
  // The same notice twice inside a minute: once.
  f.now += 1000;
  EXPECT_TRUE(f.track(777, "notify;Build;done").empty());
  // Cleaned: controls gone, no title for OSC 9.
  got = f.track(9, "tests\x1b passed");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, std::nullopt);
  EXPECT_EQ(got[0].body, "tests passed");
  // Three inside a minute: the fourth is dropped, and so is a repeat. Two in
  // one millisecond keep keys of their own, so neither replaces the other.
  const auto second = got[0].id;
  got = f.track(9, "third");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].id, second);
  EXPECT_TRUE(got[0].id.starts_with("osc:" + kId + ":1001000:9")) << got[0].id;
  EXPECT_TRUE(f.track(9, "fourth").empty());
  // The first is 59999 ms old: it still counts.
  f.now = 1'000'000 + 59'999;
  EXPECT_TRUE(f.track(9, "fifth").empty());
  f.now = 1'000'000 + 60'000;
  EXPECT_EQ(f.track(9, "sixth").size(), 1u);
  // Notices change no record: the shell has no agent to show.
  EXPECT_FALSE(f.record());
}

TEST(PlainShells, AFinishedCommandIsToldOnceWhenAskedFor) {
  Shells f;
  // Before the device-local state is read nothing is told.
  EXPECT_TRUE(f.track(133, "D;0").empty());
  f.state.load_local("", f.now);
  EXPECT_TRUE(f.track(133, "D;0").empty());
  f.track(7501, "state=working:app=claude-code");
  ASSERT_TRUE(f.state.update_local([](mux::LocalState& l) { return l.notify_on_done.insert(kKey).second; }));
  f.state.publish_view();
  ASSERT_TRUE(f.record());
  EXPECT_TRUE(f.record()->notify_on_done);

  f.track(133, "C");
  f.now += 125'000;
  auto got = f.track(133, "D;2");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, kKey);
  EXPECT_EQ(got[0].id, "done:" + kId + ":1125000");
  EXPECT_EQ(got[0].exit_status, std::optional<int>(2));
  EXPECT_EQ(got[0].took_ms, std::optional<std::int64_t>(125'000));
  // Told once: the wish is used up, in the record and in "mux.json".
  EXPECT_FALSE(f.record()->notify_on_done);
  EXPECT_EQ(f.state.local_text().find(kKey), std::string::npos);
  EXPECT_TRUE(f.track(133, "D;0").empty());

  // Without "C" there is no duration, and a status that does not read is none.
  ASSERT_TRUE(f.state.update_local([](mux::LocalState& l) { return l.notify_on_done.insert(kKey).second; }));
  got = f.track(133, "D;x");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].exit_status, std::nullopt);
  EXPECT_EQ(got[0].took_ms, std::nullopt);
}

TEST(PlainShells, AQuestionOffersReplyAndEveryOtherRequestOnlyOpen) {
  using A = mux::RequestAction;
  const std::vector<std::pair<std::string, std::vector<A>>> cases{
      {"question", {A::open, A::reply}},
      {"permission", {A::open}},
      {"auth", {A::open}},
      {"other", {A::open}},
  };
  for (const auto& [kind, actions] : cases) {
    Shells f;
    f.track(7501, "state=blocked:kind=" + kind + ":app=claude-code:msg=" + b64("Which branch?"));
    auto r = f.record();
    ASSERT_TRUE(r && r->agents.size() == 1 && r->agents[0].pending) << kind;
    EXPECT_EQ(r->agents[0].pending->actions, actions) << kind;
  }
}

// The agent service with a shell whose input is recorded: what reaches the
// shell, and what the audit holds.
struct Service {
  testsupport::TempDir dir;
  asio::io_context io;
  std::shared_ptr<AgentService> service;
  std::mutex m;
  std::vector<std::string> typed;
  bool type_ok = true;
  std::optional<std::string> screen = "  Which branch?\n> ";

  Service() {
    AgentServiceOptions o;
    o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
    o.device_id = "0190aa00-0000-7000-8000-0000000000dd";
    service = AgentService::start(io.get_executor(), std::move(o));
    PlainShell s{kId, kHost, "far"};
    s.type = [this](std::string text) {
      std::lock_guard l(m);
      typed.push_back(std::move(text));
      return type_ok;
    };
    s.read = [this](PlainShell::ScreenSink done) { done(screen); };
    service->plain_opened(std::move(s));
  }
  ~Service() { service->stop(); }
  template <class T>
  T run(asio::awaitable<T> op) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr, T v) { out = std::move(v); });
    io.restart();
    while (!out && io.run_one()) {
    }
    return std::move(*out);
  }
  approval::AuditResult reply(std::string text) { return run(service->reply(kHost, kKey, "0", std::move(text))); }
  void report(const std::string& r) { service->track_plain(PlainEvent{kId, 7501, r}); }
};

TEST(PlainShells, AReplyToAQuestionIsTypedIntoTheShellWithItsIntentOnDisk) {
  Service s;
  // No question waits: nothing is typed.
  EXPECT_EQ(s.reply("main").outcome, approval::AuditOutcome::aborted_changed);
  s.report("state=blocked:kind=permission:app=claude-code:msg=" + b64("Allow rm?"));
  EXPECT_EQ(s.reply("yes").outcome, approval::AuditOutcome::aborted_changed);
  EXPECT_TRUE(s.typed.empty());

  s.report("state=blocked:kind=question:app=claude-code:msg=" + b64("Which branch?"));
  // Nothing left once cleaned: nothing typed.
  EXPECT_EQ(s.reply("\x1b[201~\r\n").outcome, approval::AuditOutcome::aborted_changed);
  // The agent goes on working while the reply waits for it: confirmed.
  asio::co_spawn(s.io, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await t.async_wait(asio::use_awaitable);
    s.report("state=working:app=claude-code");
  }, asio::detached);
  EXPECT_EQ(s.reply("feature/\x1b[201~x\x07y\r\nnext").outcome, approval::AuditOutcome::confirmed);
  ASSERT_EQ(s.typed.size(), 1u);
  // One line, without controls or paste markers; Enter is the terminal's.
  EXPECT_EQ(s.typed[0], "feature/xy next");

  const auto entries = s.service->audit().entries();
  ASSERT_GE(entries.size(), 1u);
  const auto& e = entries.back();
  EXPECT_EQ(e.session_key, kKey);
  EXPECT_EQ(e.transport, mux::StatusSource::osc7501);
  EXPECT_EQ(e.request_kind, mux::RequestKind::question);
  EXPECT_EQ(e.action, approval::AuditAction(approval::AuditReply{15}));
  EXPECT_EQ(e.keys, std::vector<std::string>{"enter"});
  EXPECT_EQ(e.result.outcome, approval::AuditOutcome::confirmed);
  // The audit holds the reply's length, never its text.
  EXPECT_EQ(testsupport::read_file(s.dir.path() / "approval-audit.json").find("feature"), std::string::npos);

  // The shell's input is gone: a failure, told as one.
  s.report("state=blocked:kind=question:app=claude-code:msg=" + b64("And now?"));
  s.type_ok = false;
  auto failed = s.reply("again");
  EXPECT_EQ(failed.outcome, approval::AuditOutcome::failed);
  EXPECT_EQ(s.service->audit().entries().back().result.outcome, approval::AuditOutcome::failed);
}

TEST(PlainShells, TheShellsScreenIsItsPreview) {
  Service s;
  auto text = s.run(s.service->recent_text(kHost, kKey, "0", 40));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "  Which branch?\n> ");
  s.screen.reset();
  EXPECT_FALSE(s.run(s.service->recent_text(kHost, kKey, "0", 40)));
  s.service->plain_closed(kId);
  EXPECT_FALSE(s.run(s.service->recent_text(kHost, kKey, "0", 40)));
}

TEST(PlainShells, DurationsReadAsTheNoticeSaysThem) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "0 s"}, {59'999, "59 s"}, {60'000, "1 min"}, {125'000, "2 min 5 s"}, {3'600'000, "1 h"}, {3'780'000, "1 h 3 min"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(duration_text(ms), text) << ms;
}

}  // namespace
}  // namespace korvane::core::multiplexer
