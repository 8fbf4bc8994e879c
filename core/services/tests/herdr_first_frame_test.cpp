// How long a herdr pane's open waits for herdr to draw: real sshd, far-side
// programs standing in for a herdr that is slow, silent or talks but never draws.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "common/crypto/base64.h"
#include "core/services/herdr_attach.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::services {
namespace {

using namespace std::chrono_literals;
using session::OpenedTerminal;
using session::SessionService;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;

const RecordId kHost = RecordId::make();

template <class F>
asio::awaitable<bool> eventually(F f, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) co_return true;
    t.expires_after(20ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return f();
}

using Body = std::function<asio::awaitable<void>(SessionService&, const OpenedTerminal&)>;
void with_session(Sshd& sshd, const Body& body) {
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(session::executor_scheduler(io.get_executor()), session::testing::inline_dispatch(),
                           pty::ShellSources{});
    session::RemoteRequest r;
    r.terminal.size = {100, 30, 9, 17};
    r.title = "sshd";
    r.host = kHost;
    r.dial = session::testing::signed_in_dialer(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
    r.options.keepalive_interval = 0ms;
    auto opened = co_await service.open_session(std::move(r));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    if (!opened) co_return;
    co_await body(service, *opened);
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

session::TerminalSettings settings() {
  session::TerminalSettings s;
  s.size = {90, 28, 9, 17};
  return s;
}

std::string frame_line(std::string_view text) {
  const auto b64 =
      crypto::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return R"({"type":"terminal.frame","bytes":")" + b64 + R"(","full":true})";
}

// A far-side program that stands where herdr's terminal stream would run.
std::string far_program(const testsupport::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.path() / name;
  testsupport::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// A stream that neither draws nor ends within the limit fails the open as
// timed out and leaves no terminal behind; one that draws within it opens,
// and one that ends first is still told by its end.
TEST(HerdrFirstFrame, AnOpenWaitsForHerdrsFirstFrameOnlyUpToItsLimit) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  struct Case {
    std::string name, body;
    std::chrono::milliseconds limit;
    std::optional<std::string> error;  // none: opens, showing "late hello"
  };
  const std::vector<Case> cases = {
      {"silent", "sleep 60", 500ms, "mux.timeout"},
      {"talks but never draws", "echo 'herdr: waiting for the server'; sleep 60", 500ms, "mux.timeout"},
      {"draws late, within the limit", "sleep 1; printf '%s\\n' '" + frame_line("late hello") + "'; sleep 60",
       8000ms, std::nullopt},
      {"ends before drawing", "echo 'herdr: no such terminal'; exit 1", 8000ms, "mux.remote_failed"},
  };
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto before = session->attached().size();
      const auto name = "p" + std::to_string(&c - cases.data());
      // A program that outlives its wait marks that it ended by itself.
      const auto ended = dir.path() / (name + ".ended");
      const auto program = far_program(dir, name, c.body + "; touch " + ended.string());
      auto opening = service.add_command_terminal(shell.session, program, settings(),
                                                  herdr_terminal_wrap(false, {}, c.limit));
      auto opened = co_await std::move(opening);
      if (c.error) {
        EXPECT_FALSE(opened);
        if (!opened) {
          EXPECT_EQ(opened.error().key, *c.error);
        }
        // The open gave up on the far side, not the far side on the open.
        if (*c.error == "mux.timeout") EXPECT_FALSE(std::filesystem::exists(ended));
        EXPECT_EQ(session->attached().size(), before);
        continue;
      }
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().key);
      if (!opened) continue;
      EXPECT_TRUE(co_await eventually([&] {
        return session::testing::screen(*opened->link).find("late hello") != std::string::npos;
      })) << session::testing::screen(*opened->link);
      service.detach(opened->attachment);
    }
  });
}

// The pane open itself carries the limit: a herdr on the host that never
// draws fails the open as "timed out: attach" instead of keeping it waiting.
TEST(HerdrFirstFrame, AHostsHerdrThatNeverDrawsFailsTheAttach) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  const auto ended = dir.path() / "herdr.ended";
  const auto silent = far_program(dir, "herdr", "sleep 60; touch " + ended.string());
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    const auto before = session->attached().size();
    HerdrAttachRequest request;
    request.host = kHost;
    request.pane = {silent, (dir.path() / "h.sock").string(), "x1"};
    const auto started = std::chrono::steady_clock::now();
    auto attaching = attach_herdr(service, request);
    auto attached = co_await std::move(attaching);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(attached);
    if (!attached) {
      EXPECT_EQ(attached.error().key, "mux.timeout");
    }
    // It waited the whole limit: a slow herdr is not cut short.
    EXPECT_GE(took, kHerdrFirstFrameLimit);
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_EQ(session->attached().size(), before);
  });
}

}  // namespace
}  // namespace korvane::core::services
