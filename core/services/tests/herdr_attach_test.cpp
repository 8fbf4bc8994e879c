// A herdr pane opened through herdr's terminal stream on a connected
// session: real sshd, our stand-in herdr (fake_herdr.py) on the far side.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <sstream>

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
using Json = nlohmann::json;
using session::OpenedTerminal;
using session::SessionService;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;

const std::filesystem::path kFake = std::filesystem::path(KORVANE_SOURCE_DIR) / "mux/herdr/tests/fake_herdr.py";

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

template <class F>
asio::awaitable<bool> eventually(F f, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) co_return true;
    co_await pause(20ms);
  }
  co_return f();
}

// The stand-in server with two panes; the second one's terminal is held by
// another client. `herdr` is a program on the far side's path that runs the
// stand-in's command line.
class FakeHerdr {
public:
  explicit FakeHerdr(const testsupport::TempDir& dir)
      : socket_((dir.path() / "h.sock").string()), log_(dir.path() / "h.log"), binary_(dir.path() / "herdr") {
    const auto state = dir.path() / "h.state.json";
    testsupport::write_file(state, R"({"snapshot":{"workspaces":[],"tabs":[],
      "panes":[{"pane_id":"p1","terminal_id":"x1"},{"pane_id":"p2","terminal_id":"x2"}]},
      "pane_text":{"p1":"pane one says hi\n","p2":"pane two is busy\n"},"controlled":["x2"]})");
    testsupport::write_file(binary_, "#!/bin/sh\nexec python3 " + kFake.string() + " cli \"$@\"\n");
    ::chmod(binary_.c_str(), 0755);
    testsupport::Process::Options o;
    o.stdout_path = dir.path() / "h.out";
    proc_ = testsupport::Process(
        {"python3", kFake.string(), "serve", socket_, "--state", state.string(), "--log", log_.string()}, o);
    ok_ = testsupport::wait_started(proc_, [&] { return std::filesystem::exists(socket_); }, 20s);
  }
  bool ok() const { return ok_; }
  HerdrPane pane(std::string terminal) const { return {binary_.string(), socket_, std::move(terminal)}; }
  std::string log() const { return std::filesystem::exists(log_) ? testsupport::read_file(log_) : ""; }
  std::vector<Json> requests(std::string_view method) const {
    std::vector<Json> out;
    if (!std::filesystem::exists(log_)) return out;
    std::istringstream in(testsupport::read_file(log_));
    for (std::string l; std::getline(in, l);) {
      auto r = Json::parse(Json::parse(l)["line"].get<std::string>());
      if (r["method"] == method) out.push_back(r);
    }
    return out;
  }

private:
  std::string socket_;
  std::filesystem::path log_, binary_;
  testsupport::Process proc_;
  bool ok_ = false;
};

using Body = std::function<asio::awaitable<void>(SessionService&, const OpenedTerminal&)>;
void with_session(Sshd& sshd, const Body& body) {
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(session::executor_scheduler(io.get_executor()), session::testing::inline_dispatch(),
                           pty::ShellSources{});
    session::RemoteRequest r;
    r.terminal.size = {100, 30, 9, 17};
    r.title = "sshd";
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

std::string b64(std::string_view s) {
  return crypto::base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(HerdrAttach, APaneStreamsItsFramesAndTakesInputResizeAndRelease) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  FakeHerdr herdr(dir);
  ASSERT_TRUE(herdr.ok());
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto opening = open_herdr_pane(service, shell.session, herdr.pane("x1"), std::nullopt, settings());
    auto t = co_await std::move(opening);
    EXPECT_TRUE(t) << (t ? "" : t.error().key);
    if (!t) co_return;
    auto attach = herdr.requests("terminal.attach");
    EXPECT_EQ(attach.size(), 1u);
    if (!attach.empty()) {
      EXPECT_EQ(attach[0]["params"]["mode"], "control");
      EXPECT_EQ(attach[0]["params"]["takeover"], false);
      EXPECT_EQ(attach[0]["params"]["cols"], 90);
      EXPECT_EQ(attach[0]["params"]["rows"], 28);
    }
    // herdr's first frame is the pane's screen; the lines themselves never show.
    EXPECT_TRUE(co_await eventually([&] { return session::testing::screen(*t->link).find("pane one says hi") !=
                                                 std::string::npos; }))
        << session::testing::screen(*t->link);
    EXPECT_EQ(session::testing::screen(*t->link).find("terminal.frame"), std::string::npos);

    // Typed text goes out as one input line, whole (a long line as well), and
    // herdr's answer frame shows.
    const std::string long_text = std::string(6000, 'q') + "-end";
    EXPECT_TRUE(service.write_input(t->attachment, "typed-" + long_text, false));
    EXPECT_TRUE(co_await eventually([&] {
      auto in = herdr.requests("terminal.input");
      return !in.empty() && in.back()["params"]["bytes"] == b64("typed-" + long_text);
    }));
    EXPECT_TRUE(co_await eventually(
        [&] { return session::testing::screen(*t->link).find("qqq-end") != std::string::npos; }));

    EXPECT_TRUE(service.resize(t->attachment, {120, 40, 9, 17}));
    EXPECT_TRUE(co_await eventually([&] {
      auto rs = herdr.requests("terminal.resize");
      return !rs.empty() && rs.back()["params"]["cols"] == 120 && rs.back()["params"]["rows"] == 40;
    }));

    // Closing the tab lets the pane go at herdr.
    service.detach(t->attachment);
    EXPECT_TRUE(co_await eventually([&] { return herdr.requests("terminal.release").size() == 1; })) << herdr.log();
  });
}

TEST(HerdrAttach, AHeldPaneIsRefusedUntilTakenOverOrWatched) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  FakeHerdr herdr(dir);
  ASSERT_TRUE(herdr.ok());
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    struct Case {
      std::string terminal;
      std::optional<HerdrControlMode> mode;
      std::string error;  // empty: opens
    };
    const std::vector<Case> cases = {
        {"x2", std::nullopt, "mux.herdr_controlled"},
        {"x9", std::nullopt, "mux.remote_failed"},  // herdr has no such terminal
        {"x2", HerdrControlMode::Observe, ""},
        {"x2", HerdrControlMode::TakeOver, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.terminal + " " + std::to_string(c.mode ? int(*c.mode) : 0));
      const auto before = session->attached().size();
      // The plain open refuses a held pane with its own error ...
      auto opening = open_herdr_pane(service, shell.session, herdr.pane(c.terminal), c.mode, settings());
      auto plain = co_await std::move(opening);
      // ... which the pick's open turns into an outcome of its own.
      auto choosing = open_herdr_choice(service, shell.session, "herdr:" + c.terminal, herdr.pane(c.terminal), c.mode,
                                        settings());
      auto chosen = co_await std::move(choosing);
      if (!c.error.empty()) {
        EXPECT_FALSE(plain);
        if (!plain) {
          EXPECT_EQ(plain.error().key, c.error);
        }
        if (c.error == "mux.herdr_controlled") {
          auto* held = chosen ? std::get_if<HerdrControlled>(&*chosen) : nullptr;
          EXPECT_TRUE(held);
          if (held) {
            EXPECT_EQ(held->key, "herdr:" + c.terminal);
            EXPECT_EQ(held->pane.terminal_id, c.terminal);
          }
        } else {
          EXPECT_FALSE(chosen);
          if (!chosen) {
            EXPECT_EQ(chosen.error().key, c.error);
          }
        }
        // A refused open leaves no terminal in the session.
        EXPECT_EQ(session->attached().size(), before);
        continue;
      }
      EXPECT_TRUE(plain) << (plain ? "" : plain.error().key);
      if (plain) service.detach(plain->attachment);
      auto* opened = chosen ? std::get_if<OpenedTerminal>(&*chosen) : nullptr;
      EXPECT_TRUE(opened);
      if (!opened) continue;
      auto* t = opened;
      EXPECT_TRUE(co_await eventually([&] {
        return session::testing::screen(*t->link).find("pane two is busy") != std::string::npos;
      })) << session::testing::screen(*t->link);
      const auto last = herdr.requests("terminal.attach").back()["params"];
      EXPECT_EQ(last["mode"], c.mode == HerdrControlMode::Observe ? "observe" : "control");
      EXPECT_EQ(last["takeover"], c.mode == HerdrControlMode::TakeOver);
      const auto inputs = herdr.requests("terminal.input").size();
      EXPECT_TRUE(service.write_input(t->attachment, "keys", false));
      if (c.mode == HerdrControlMode::TakeOver) {
        EXPECT_TRUE(co_await eventually([&] { return herdr.requests("terminal.input").size() == inputs + 1; }));
      } else {
        // A watcher's keys stay here; a resize still reaches herdr.
        EXPECT_TRUE(service.resize(t->attachment, {70, 20, 9, 17}));
        EXPECT_TRUE(co_await eventually([&] { return !herdr.requests("terminal.resize").empty(); }));
        EXPECT_EQ(herdr.requests("terminal.input").size(), inputs);
      }
      service.detach(t->attachment);
    }
  });
}

}  // namespace
}  // namespace korvane::core::services
