// A start-up snippet typed into a live session over OpenSSH once the session
// is ready. The session's program is `cat` into a file with the line
// discipline off, so the test reads exactly what the server received.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/hostbook/host_book.h"
#include "core/hostbook/snippet_store.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/services/run_on_connect.h"
#include "core/session/connection_transport.h"
#include "core/session/tests/typed_far_side.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"
#include "vault/ops/record_ops.h"
#include "vault/records/host_rules.h"

namespace korvane::core::services {
namespace {

namespace fs = std::filesystem;
namespace ts = korvane::testsupport;
using namespace std::chrono_literals;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;
using Kind = StartupRunOutcome::Kind;

using session::testing::pause;

// The fixed name is what the tests expect back in the outcome, and the time 1 leaves room for
// later writes made at time 2. With `newline` left true a run types the body and one "\n" more, so
// "echo back" arrives as "echo back\n".
vault::records::Snippet snippet(std::string body, bool newline = true) {
  vault::records::Snippet s;
  s.id = RecordId::make();
  s.created_at = s.updated_at = 1;
  s.name = "start";
  s.body = std::move(body);
  s.send_newline = newline;
  return s;
}

// Joins a vault-backed host book with a far side that records its input. Snippets are stored
// through the book, run by id, and judged by the bytes that reached the far side's file.
class StartupSnippet : public vault::test_access::VaultFixture {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(ts::Sshd::available() && ts::can_make_test_user(), "OpenSSH sshd as root");
    VaultFixture::SetUp();
    // A failed ASSERT in the base class only returns from the base SetUp, so it has to be asked
    // about here, before the storage is used.
    if (HasFatalFailure()) return;
    // The base fixture's storage moves into the book; from here on the tests reach it through
    // book->with_vault only.
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::testing::fnmatch_host,
                                                std::make_shared<hostbook::testing::VirtualClock>());
    host = vault::records::hosts::new_host("127.0.0.1", 1);
    // The value {{host.name}} is expected to be filled with: the first case below receives "ls
    // web".
    host.name = "web";
    ASSERT_TRUE(hostbook::testing::run(book->save_host(host, std::nullopt, {}, 1)));
    ASSERT_TRUE(far.start("korvane-startup-"));
  }

  void create(const vault::records::Snippet& sn) {
    ASSERT_TRUE(hostbook::testing::run(
        book->with_vault([&](vault::storage::Storage& st) { return vault::ops::snippets::create(st, sn); })));
  }
  std::string typed() const { return far.typed(); }
  asio::awaitable<std::string> received(std::size_t n) { return far.received(n); }
  void with_session(const session::testing::TypedFarSide::Body& body) { far.with_session(body, host.id, "web"); }

  // The preview is made from the snippet passed in, not from what the book holds now. A test can
  // therefore keep an old copy, change the stored one, and ask for a run with the text as it was
  // when the values were given. The wait keeps its default unless the caller sets it.
  PendingSnippetRun request(const session::OpenedTerminal& t, const vault::records::Snippet& sn,
                            std::vector<std::pair<std::string, std::string>> values = {}) {
    PendingSnippetRun r;
    r.session = t.session;
    r.snippet = sn.id;
    for (auto& [k, v] : values) r.values.push_back({k, SecretString(v)});
    r.preview = hostbook::snippets::run_preview(sn);
    return r;
  }
  // `service` is a reference used when the coroutine runs, so the caller's pointer has to stay
  // valid until the run has been awaited. The request is taken by value and belongs to the
  // coroutine.
  asio::awaitable<Result<StartupRunOutcome>> run(const std::shared_ptr<session::SessionService>& service,
                                                 PendingSnippetRun r) {
    auto op = run_on_connect(service, book, std::move(r));
    co_return co_await std::move(op);
  }

  std::shared_ptr<hostbook::HostBook> book;
  vault::records::Host host;
  session::testing::TypedFarSide far;
  // These two are names for parts of `far`, not copies. They are declared after it because members
  // are initialised in declaration order.
  ts::TestUser& user = far.user;
  std::unique_ptr<Sshd>& sshd = far.sshd;
};

// What the server receives for each kind of run on a ready session, and what
// the run reports; a run that sends nothing is followed by a marker, so the
// file shows that the marker is all that came.
TEST_F(StartupSnippet, AReadySessionReceivesTheFilledTextOrNothing) {
  // Between them the three texts cover a given value, the host's own name, a default after "=",
  // and placeholders with neither value nor default.
  const auto plain = snippet("cd {{dir}} && ls {{host.name}}");
  const auto no_enter = snippet("tail -n {{lines=20}} log", false);
  const auto asks = snippet("deploy {{app}} {{env}}");
  create(plain);
  create(no_enter);
  create(asks);
  struct Case {
    // `sn` points at the snippets above, which outlive the loop.
    const char* what;
    const vault::records::Snippet* sn;
    std::vector<std::pair<std::string, std::string>> values;
    Kind kind;
    std::string received;  // besides the marker
    std::vector<std::string> missing;
  };
  // Missing names are expected in the order they stand in the text, "app" before "env". One
  // missing value is enough to hold back the whole text, even when the other was given.
  const std::vector<Case> cases = {
      {"values and the host's name, with Enter", &plain, {{"dir", "/srv"}}, Kind::sent, "cd /srv && ls web\n", {}},
      {"the default, no Enter", &no_enter, {}, Kind::sent, "tail -n 20 log", {}},
      {"an empty value is no value", &asks, {{"app", "api"}, {"env", ""}}, Kind::skipped, "", {"env"}},
      {"nothing given", &asks, {}, Kind::skipped, "", {"app", "env"}},
  };
  with_session([&](const std::shared_ptr<session::SessionService>& service,
                   const session::OpenedTerminal& t) -> asio::awaitable<void> {
    for (const auto& c : cases) {
      // All cases share one session and one growing file, so each looks only at what came after
      // its own start. The first adds 18 bytes and the marker, so the second starts at 19 and
      // waits for 19 + 14 + 1 = 34 bytes.
      const auto from = typed().size();
      auto out = co_await run(service, request(t, *c.sn, c.values));
      EXPECT_TRUE(out) << c.what << ": " << (out ? "" : out.error().key);
      if (!out) continue;
      EXPECT_EQ(out->kind, c.kind) << c.what;
      EXPECT_EQ(out->missing, c.missing) << c.what;
      EXPECT_EQ(out->name, "start") << c.what;
      // Only a run that typed something has its report compared: the session, the snippet and "1",
      // in that order.
      if (c.kind == Kind::sent) {
        EXPECT_EQ(out->report, (std::vector<std::string>{t.session.to_string(), c.sn->id.to_string(), "1"})) << c.what;
      }
      // Written after the run has returned, so it follows whatever the run typed. For a skipped
      // run the wait is for from + 0 + 1 bytes, and the new part must be "#" alone.
      EXPECT_TRUE(service->write_input(t.attachment, "#", false));
      EXPECT_EQ((co_await received(from + c.received.size() + 1)).substr(from), c.received + "#") << c.what;
    }
  });
}

// A snippet changed or deleted after its values were asked for never runs.
TEST_F(StartupSnippet, ASnippetChangedOrGoneSinceItsValuesSendsNothing) {
  // These local copies keep the first text while the book moves on, and the requests below are
  // built from them.
  auto edited = snippet("echo {{word}}");
  auto gone = snippet("echo gone");
  create(edited);
  create(gone);
  // Edited on another device after the values were asked for.
  hostbook::snippets::Draft draft;
  draft.name = edited.name;
  // The new text still uses {{word}}, so the value given below would fill it completely. The
  // refusal can then come only from the change, not from a missing value.
  draft.body = SecretString("rm -rf {{word}}");
  draft.id = edited.id;
  // The baseline matches the stored snippet, so this save meets no conflict of its own; only the
  // run's older preview is out of date.
  draft.baseline = hostbook::snippets::baseline_of(edited);
  ASSERT_TRUE(hostbook::testing::run(book->with_vault(
      [&](vault::storage::Storage& st) { return hostbook::snippets::save(st, std::move(draft), 2); })));
  ASSERT_TRUE(hostbook::testing::run(book->with_vault(
      [&](vault::storage::Storage& st) { return vault::ops::snippets::remove(st, gone.id, 2); })));
  with_session([&](const std::shared_ptr<session::SessionService>& service,
                   const session::OpenedTerminal& t) -> asio::awaitable<void> {
    auto r = request(t, edited, {{"word", "tmp"}});
    auto changed = co_await run(service, std::move(r));
    EXPECT_FALSE(changed);
    if (!changed) {
      EXPECT_EQ(changed.error().key, "core.already_exists");
    }
    // No marker is written between the two runs: the file starts empty, so the single "#" at the
    // end shows that neither of them typed anything.
    auto deleted = co_await run(service, request(t, gone));
    EXPECT_FALSE(deleted);
    if (!deleted) {
      EXPECT_EQ(deleted.error().key, "core.not_found");
    }
    EXPECT_TRUE(service->write_input(t.attachment, "#", false));
    EXPECT_EQ(co_await received(1), "#");
  });
}

// While the connection is down the run waits for the session to be ready
// again; a wait that runs out, or a session that closes, sends nothing.
TEST_F(StartupSnippet, TheRunWaitsForTheReadyStateAndNoLonger) {
  const auto sn = snippet("echo back");
  create(sn);
  with_session([&](const std::shared_ptr<session::SessionService>& service,
                   const session::OpenedTerminal& t) -> asio::awaitable<void> {
    // Held for the whole test, so the connection state can be polled without another lookup.
    auto s = service->registry()->find(t.session);
    // Stops the server and waits until the session itself has noticed, looking every 20 ms up to
    // 500 times, about 10 seconds. Without that wait a run could still find the state Connected
    // and not have to wait at all. The result is false if the state never changed.
    auto down = [&]() -> asio::awaitable<bool> {
      sshd->server().stop();
      for (int i = 0; i < 500 && s->health().state == session::ReconnectState::Connected; ++i) co_await pause(20ms);
      co_return s->health().state != session::ReconnectState::Connected;
    };
    EXPECT_TRUE(co_await down());

    auto short_wait = request(t, sn);
    // The server stays stopped for longer than this, so the wait can only run out.
    short_wait.wait = 300ms;
    auto timed_out = co_await run(service, std::move(short_wait));
    EXPECT_TRUE(timed_out && timed_out->kind == Kind::timed_out);

    // Asked while down, typed once the session is back.
    auto ex = co_await asio::this_coro::executor;
    auto waiting = asio::co_spawn(ex, run(service, request(t, sn)), asio::use_awaitable);
    co_await pause(300ms);
    // Removed while the server is still stopped, so whatever is read next comes from a file made
    // after the restart.
    fs::remove(user.home / "typed");
    sshd->server().restart();
    auto sent = co_await std::move(waiting);
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().key);
    if (sent) {
      EXPECT_EQ(sent->kind, Kind::sent);
    }
    // Ten bytes: the nine of "echo back" and the Enter.
    EXPECT_EQ(co_await received(10), "echo back\n") << sshd->log();

    // Closed while it waits: it ends without a word.
    EXPECT_TRUE(co_await down());
    auto ended = asio::co_spawn(ex, run(service, request(t, sn)), asio::use_awaitable);
    co_await pause(200ms);
    service->close_session(t.session);
    auto closed = co_await std::move(ended);
    EXPECT_TRUE(closed && closed->kind == Kind::ended);
    // A run asked for after the close reports `ended` as an outcome too, not as an error.
    auto after = co_await run(service, request(t, sn));
    EXPECT_TRUE(after && after->kind == Kind::ended);
  });
}

}  // namespace
}  // namespace korvane::core::services
