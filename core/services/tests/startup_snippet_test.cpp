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
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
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

std::string far_user() {
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return "korvane-startup-" + std::to_string(std::hash<std::string>{}(test) % 100000);
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

vault::records::Snippet snippet(std::string body, bool newline = true) {
  vault::records::Snippet s;
  s.id = RecordId::make();
  s.created_at = s.updated_at = 1;
  s.name = "start";
  s.body = std::move(body);
  s.send_newline = newline;
  return s;
}

class StartupSnippet : public vault::test_access::VaultFixture {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(ts::Sshd::available() && ts::can_make_test_user(), "OpenSSH sshd as root");
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::testing::fnmatch_host,
                                                std::make_shared<hostbook::testing::VirtualClock>());
    host = vault::records::hosts::new_host("127.0.0.1", 1);
    host.name = "web";
    ASSERT_TRUE(hostbook::testing::run(book->save_host(host, {}, 1)));
    user = ts::ensure_login_user(far_user());
    fs::remove(user.home / "typed");
    sshd = std::make_unique<Sshd>(ssh::proto::testing::SshdOptions{.user = user.name});
    ASSERT_TRUE(sshd->ok()) << sshd->log();
  }
  void TearDown() override {
    if (!user.name.empty()) fs::remove(user.home / "typed");
  }

  void create(const vault::records::Snippet& sn) {
    ASSERT_TRUE(hostbook::testing::run(
        book->with_vault([&](vault::storage::Storage& st) { return vault::ops::snippets::create(st, sn); })));
  }
  std::string typed() const { return ts::read_file(user.home / "typed"); }
  asio::awaitable<std::string> received(std::size_t n) {
    for (int i = 0; i < 500 && typed().size() < n; ++i) co_await pause(20ms);
    co_return typed();
  }

  using Body = std::function<asio::awaitable<void>(const std::shared_ptr<session::SessionService>&,
                                                   const session::OpenedTerminal&)>;
  void with_session(const Body& body) {
    run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      auto service = std::make_shared<session::SessionService>(session::executor_scheduler(io.get_executor()),
                                                               session::testing::inline_dispatch(), pty::ShellSources{});
      session::RemoteRequest r;
      r.host = host.id;
      r.terminal.size = {120, 30, 9, 18};
      r.title = "web";
      r.command = "stty -icanon -echo; echo READY; exec cat > ~/typed";
      auto hop = session::testing::signed_in_hop(sshd->port(), sshd->client_key(), sshd->server().known_hosts());
      hop.target.user = user.name;
      r.dial = session::connection_dialer({hop.target}, hop.services);
      auto opened = co_await service->open_session(std::move(r));
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd->log();
      if (opened) {
        for (int i = 0; i < 500 && session::testing::screen(*opened->link).find("READY") == std::string::npos; ++i)
          co_await pause(20ms);
        co_await body(service, *opened);
      }
      EXPECT_TRUE(service->shutdown({}, {}));
    });
  }

  PendingSnippetRun request(const session::OpenedTerminal& t, const vault::records::Snippet& sn,
                            std::vector<std::pair<std::string, std::string>> values = {}) {
    PendingSnippetRun r;
    r.session = t.session;
    r.snippet = sn.id;
    for (auto& [k, v] : values) r.values.push_back({k, SecretString(v)});
    r.preview = hostbook::snippets::run_preview(sn);
    return r;
  }
  asio::awaitable<Result<StartupRunOutcome>> run(const std::shared_ptr<session::SessionService>& service,
                                                 PendingSnippetRun r) {
    auto op = run_on_connect(service, book, std::move(r));
    co_return co_await std::move(op);
  }

  std::shared_ptr<hostbook::HostBook> book;
  vault::records::Host host;
  ts::TestUser user;
  std::unique_ptr<Sshd> sshd;
};

// What the server receives for each kind of run on a ready session, and what
// the run reports; a run that sends nothing is followed by a marker, so the
// file shows that the marker is all that came.
TEST_F(StartupSnippet, AReadySessionReceivesTheFilledTextOrNothing) {
  const auto plain = snippet("cd {{dir}} && ls {{host.name}}");
  const auto no_enter = snippet("tail -n {{lines=20}} log", false);
  const auto asks = snippet("deploy {{app}} {{env}}");
  create(plain);
  create(no_enter);
  create(asks);
  struct Case {
    const char* what;
    const vault::records::Snippet* sn;
    std::vector<std::pair<std::string, std::string>> values;
    Kind kind;
    std::string received;  // besides the marker
    std::vector<std::string> missing;
  };
  const std::vector<Case> cases = {
      {"values and the host's name, with Enter", &plain, {{"dir", "/srv"}}, Kind::sent, "cd /srv && ls web\n", {}},
      {"the default, no Enter", &no_enter, {}, Kind::sent, "tail -n 20 log", {}},
      {"an empty value is no value", &asks, {{"app", "api"}, {"env", ""}}, Kind::skipped, "", {"env"}},
      {"nothing given", &asks, {}, Kind::skipped, "", {"app", "env"}},
  };
  with_session([&](const std::shared_ptr<session::SessionService>& service,
                   const session::OpenedTerminal& t) -> asio::awaitable<void> {
    for (const auto& c : cases) {
      const auto from = typed().size();
      auto out = co_await run(service, request(t, *c.sn, c.values));
      EXPECT_TRUE(out) << c.what << ": " << (out ? "" : out.error().key);
      if (!out) continue;
      EXPECT_EQ(out->kind, c.kind) << c.what;
      EXPECT_EQ(out->missing, c.missing) << c.what;
      EXPECT_EQ(out->name, "start") << c.what;
      if (c.kind == Kind::sent) {
        EXPECT_EQ(out->report, (std::vector<std::string>{t.session.to_string(), c.sn->id.to_string(), "1"})) << c.what;
      }
      EXPECT_TRUE(service->write_input(t.attachment, "#", false));
      EXPECT_EQ((co_await received(from + c.received.size() + 1)).substr(from), c.received + "#") << c.what;
    }
  });
}

// A snippet changed or deleted after its values were asked for never runs.
TEST_F(StartupSnippet, ASnippetChangedOrGoneSinceItsValuesSendsNothing) {
  auto edited = snippet("echo {{word}}");
  auto gone = snippet("echo gone");
  create(edited);
  create(gone);
  // Edited on another device after the values were asked for.
  hostbook::snippets::Draft draft;
  draft.name = edited.name;
  draft.body = SecretString("rm -rf {{word}}");
  draft.id = edited.id;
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
    auto s = service->registry()->find(t.session);
    auto down = [&]() -> asio::awaitable<bool> {
      sshd->server().stop();
      for (int i = 0; i < 500 && s->health().state == session::ReconnectState::Connected; ++i) co_await pause(20ms);
      co_return s->health().state != session::ReconnectState::Connected;
    };
    EXPECT_TRUE(co_await down());

    auto short_wait = request(t, sn);
    short_wait.wait = 300ms;
    auto timed_out = co_await run(service, std::move(short_wait));
    EXPECT_TRUE(timed_out && timed_out->kind == Kind::timed_out);

    // Asked while down, typed once the session is back.
    auto ex = co_await asio::this_coro::executor;
    auto waiting = asio::co_spawn(ex, run(service, request(t, sn)), asio::use_awaitable);
    co_await pause(300ms);
    fs::remove(user.home / "typed");
    sshd->server().restart();
    auto sent = co_await std::move(waiting);
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().key);
    if (sent) {
      EXPECT_EQ(sent->kind, Kind::sent);
    }
    EXPECT_EQ(co_await received(10), "echo back\n") << sshd->log();

    // Closed while it waits: it ends without a word.
    EXPECT_TRUE(co_await down());
    auto ended = asio::co_spawn(ex, run(service, request(t, sn)), asio::use_awaitable);
    co_await pause(200ms);
    service->close_session(t.session);
    auto closed = co_await std::move(ended);
    EXPECT_TRUE(closed && closed->kind == Kind::ended);
    auto after = co_await run(service, request(t, sn));
    EXPECT_TRUE(after && after->kind == Kind::ended);
  });
}

}  // namespace
}  // namespace korvane::core::services
