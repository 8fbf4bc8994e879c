// A herdr pane opened through herdr's terminal stream on a connected
// session: real sshd, our stand-in herdr (fake_herdr.py) on the far side.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "common/crypto/base64.h"
#include "core/services/herdr_attach.h"
#include "core/services/hub_attach.h"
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

// The stand-in server with three panes; the second one's terminal is held by
// another client, the third has its own size for a watcher. `herdr` is a program on the far side's path that runs the
// stand-in's command line.
class FakeHerdr {
public:
  explicit FakeHerdr(const testsupport::TempDir& dir)
      : socket_((dir.path() / "h.sock").string()), log_(dir.path() / "h.log"), binary_(dir.path() / "herdr") {
    const auto state = dir.path() / "h.state.json";
    testsupport::write_file(state, R"({"snapshot":{"workspaces":[],"tabs":[],
      "panes":[{"pane_id":"p1","terminal_id":"x1"},{"pane_id":"p2","terminal_id":"x2"},
               {"pane_id":"p3","terminal_id":"x3","cols":100,"rows":31}]},
      "pane_text":{"p1":"pane one says hi\n","p2":"pane two is busy\n","p3":"pane three keeps its size\n"},
      "controlled":["x2"]})");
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

const RecordId kHost = RecordId::make();

// Runs the session's short waits on the executor and parks the long ones
// (a hold's ten minutes), for the test to run when it wants them due.
class ParkingScheduler final : public session::Scheduler {
public:
  explicit ParkingScheduler(asio::any_io_executor ex) : now_(session::executor_scheduler(std::move(ex))) {}
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    if (delay < std::chrono::minutes(1)) return now_->after(delay, std::move(fn));
    std::lock_guard lock(mu_);
    parked_.push_back(std::move(fn));
  }
  std::int64_t wall_ms() override { return now_->wall_ms(); }
  std::size_t parked() {
    std::lock_guard lock(mu_);
    return parked_.size();
  }
  // The parked waits, as if their time had come.
  void run_parked() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      due.swap(parked_);
    }
    for (auto& fn : due) fn();
  }

private:
  std::shared_ptr<session::Scheduler> now_;
  std::mutex mu_;
  std::vector<std::function<void()>> parked_;
};

using Body = std::function<asio::awaitable<void>(SessionService&, const OpenedTerminal&)>;
using MakeScheduler = std::function<std::shared_ptr<session::Scheduler>(asio::any_io_executor)>;
// The service's scheduler parks its long waits; `clock` is the one made.
MakeScheduler parking(std::shared_ptr<ParkingScheduler>& clock) {
  return [&clock](asio::any_io_executor ex) {
    clock = std::make_shared<ParkingScheduler>(std::move(ex));
    return clock;
  };
}
void with_session(Sshd& sshd, const Body& body, const MakeScheduler& make = {}) {
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(make ? make(io.get_executor()) : session::executor_scheduler(io.get_executor()),
                           session::testing::inline_dispatch(), pty::ShellSources{});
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

// sshd and the stand-in herdr, a session of kHost on the one.
using HerdrBody = std::function<asio::awaitable<void>(SessionService&, const OpenedTerminal&, FakeHerdr&)>;
void with_herdr(const HerdrBody& body, const MakeScheduler& make = {}) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TempDir dir;
  FakeHerdr herdr(dir);
  ASSERT_TRUE(herdr.ok());
  with_session(
      sshd, [&](SessionService& service, const OpenedTerminal& shell) { return body(service, shell, herdr); }, make);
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
      // A held pane is refused with its own error.
      auto opening = open_herdr_pane(service, shell.session, herdr.pane(c.terminal), c.mode, settings());
      auto plain = co_await std::move(opening);
      if (!c.error.empty()) {
        EXPECT_FALSE(plain);
        if (!plain) {
          EXPECT_EQ(plain.error().key, c.error);
        }
        // A refused open leaves no terminal in the session.
        EXPECT_EQ(session->attached().size(), before);
        continue;
      }
      EXPECT_TRUE(plain) << (plain ? "" : plain.error().key);
      if (!plain) continue;
      auto* t = &*plain;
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

std::uint64_t wall_ms() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A refused pane holds its session while the user is asked: the host's last
// tab may close meanwhile without the connection going; a take-over resumes
// the session, and a question left unanswered (or an answer that fails) lets
// the session go once no terminal shows it.
TEST(HerdrAttach, ARefusedPaneHoldsItsSessionUntilTakenOverOrLetGo) {
  std::shared_ptr<ParkingScheduler> clock;
  const auto make = parking(clock);
  with_herdr([&](SessionService& service, const OpenedTerminal& shell, FakeHerdr& herdr) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    // The held session's deadline goes to the hub, as the program wires it.
    auto hub = std::make_shared<multiplexer::MuxHub>();
    publish_holds(*service.registry(), hub);
    // As the window's reopen asks: the host's pane through the tab's session.
    auto attach = [&](std::string terminal, std::optional<HerdrControlMode> mode) {
      return attach_herdr(service, {kHost, shell.session, herdr.pane(std::move(terminal)), mode, 90, 28});
    };
    auto refused = [&]() -> asio::awaitable<bool> {
      auto opening = attach("x2", std::nullopt);
      auto r = co_await std::move(opening);
      co_return !r && r.error().key == "mux.herdr_controlled";
    };
    EXPECT_TRUE(co_await refused());
    EXPECT_TRUE(session->held());
    EXPECT_TRUE(session->takeover_needed());

    // The host's tab closes while the question is up: the session stays, for ten minutes.
    const auto before = wall_ms();
    service.detach(shell.attachment);
    const auto after = wall_ms();
    EXPECT_EQ(service.registry()->find(shell.session), session);
    EXPECT_FALSE(session->closing());
    EXPECT_TRUE(session->hold_armed());
    // What the sessions page shows for the host.
    const auto deadline = hub->host_hold(kHost.to_string());
    EXPECT_TRUE(deadline && *deadline >= before + 600000 && *deadline <= after + 600000);
    EXPECT_EQ(clock->parked(), 1u);

    // Take over: the pane opens on the held session, which is no longer held.
    auto taking = attach("x2", HerdrControlMode::TakeOver);
    auto taken = co_await std::move(taking);
    EXPECT_TRUE(taken) << (taken ? "" : taken.error().key);
    if (!taken) co_return;
    EXPECT_EQ(taken->terminal.session, shell.session);
    EXPECT_FALSE(session->held());
    EXPECT_FALSE(session->hold_armed());
    EXPECT_FALSE(session->takeover_needed());
    EXPECT_FALSE(hub->host_hold(kHost.to_string()));
    clock->run_parked();  // the first hold's time is up: it finds the session resumed
    EXPECT_FALSE(session->closing());
    EXPECT_EQ(session->attached().size(), 1u);

    // An asked open that fails for another reason lets the hold go: its
    // session lives as long as its terminals do.
    EXPECT_TRUE(co_await refused());  // the taken pane's own client holds x2 now
    EXPECT_TRUE(session->held());
    auto failing = attach("x9", HerdrControlMode::TakeOver);
    EXPECT_FALSE(co_await std::move(failing));
    EXPECT_FALSE(session->held());
    EXPECT_FALSE(session->takeover_needed());

    // Refused again and the last terminal gone: held, until the question is
    // left; the session then closes at once.
    EXPECT_TRUE(co_await refused());
    service.detach(taken->terminal.attachment);
    EXPECT_TRUE(session->hold_armed());
    EXPECT_FALSE(session->closing());
    EXPECT_TRUE(hub->host_hold(kHost.to_string()));
    EXPECT_TRUE(service.hold(shell.session, false));
    EXPECT_TRUE(session->closing());
    EXPECT_FALSE(hub->host_hold(kHost.to_string()));  // let go before its time: no longer held
    EXPECT_EQ(service.registry()->find(shell.session), nullptr);
    EXPECT_TRUE(co_await eventually([&] { return session->close_count() == 1; }));
    clock->run_parked();  // a closed session's timer touches nothing
    EXPECT_EQ(session->close_count(), 1u);
  }, make);
}

// Nobody answers within ten minutes: the held session, no terminal showing
// it, closes when its time is up.
TEST(HerdrAttach, AHeldSessionNobodyResumesClosesWhenItsTimeIsUp) {
  std::shared_ptr<ParkingScheduler> clock;
  const auto make = parking(clock);
  with_herdr([&](SessionService& service, const OpenedTerminal& shell, FakeHerdr& herdr) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    auto hub = std::make_shared<multiplexer::MuxHub>();
    publish_holds(*service.registry(), hub);
    auto opening = open_herdr_pane(service, shell.session, herdr.pane("x2"), std::nullopt, settings());
    EXPECT_FALSE(co_await std::move(opening));
    service.detach(shell.attachment);
    EXPECT_FALSE(session->closing());
    clock->run_parked();
    EXPECT_TRUE(session->closing());
    EXPECT_FALSE(session->held());
    EXPECT_FALSE(hub->host_hold(kHost.to_string()));
    EXPECT_TRUE(co_await eventually([&] { return session->close_count() == 1; }));
  }, make);
}

// The pane's link speaks herdr's lines on the pane's own stream; a watching
// link sends nothing but still lets its terminal go.
TEST(HerdrAttach, APaneLinkSpeaksHerdrsLinesAndAWatchingOneOnlyLetsGo) {
  with_herdr([](SessionService& service, const OpenedTerminal& shell, FakeHerdr& herdr) -> asio::awaitable<void> {
    using K = mux::MuxError::Kind;
    auto session = service.registry()->find(shell.session);
    auto held = [&](const RecordId& a) {
      const auto ids = session->attached();
      return std::find(ids.begin(), ids.end(), a) != ids.end();
    };
    auto bytes_of = [&](std::string_view method, std::string_view field) {
      std::vector<std::string> out;
      for (const auto& r : herdr.requests(method)) out.push_back(r["params"][std::string(field)].dump());
      return out;
    };

    auto opening = open_herdr_link(service, shell.session, herdr.pane("x1"), std::nullopt, settings());
    auto opened = co_await std::move(opening);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key);
    if (!opened) co_return;
    auto& link = *opened->link;
    EXPECT_EQ(link.name(), "x1");
    EXPECT_FALSE(link.read_only());
    EXPECT_TRUE(held(opened->terminal.attachment));
    auto typing = link.send_input("typed-by-link");
    EXPECT_TRUE(co_await std::move(typing));
    auto pasting = link.paste("pasted\nlines");
    EXPECT_TRUE(co_await std::move(pasting));
    auto sizing = link.resize(70, 20);
    EXPECT_TRUE(co_await std::move(sizing));
    auto repeating = link.send_repeated("Enter", 3);
    EXPECT_TRUE(co_await std::move(repeating));
    auto commanding = link.command({});
    EXPECT_EQ(co_await std::move(commanding), mux::mux_fail(K::unsupported_host));
    const std::vector<std::string> inputs = {Json(b64("typed-by-link")).dump(), Json(b64("pasted\nlines")).dump()};
    EXPECT_TRUE(co_await eventually([&] { return bytes_of("terminal.input", "bytes") == inputs; })) << herdr.log();
    // (The terminal says its own size to herdr as well.)
    EXPECT_TRUE(co_await eventually([&] {
      auto rs = herdr.requests("terminal.resize");
      return std::any_of(rs.begin(), rs.end(),
                         [](const Json& r) { return r["params"]["cols"] == 70 && r["params"]["rows"] == 20; });
    })) << herdr.log();

    // Its release lets the pane go once and takes the terminal out; the link sends nothing after.
    auto releasing = link.release();
    EXPECT_TRUE(co_await std::move(releasing));
    EXPECT_FALSE(held(opened->terminal.attachment));
    EXPECT_TRUE(co_await eventually([&] { return herdr.requests("terminal.release").size() == 1; })) << herdr.log();
    auto late = link.send_input("after-release");
    EXPECT_EQ(co_await std::move(late), mux::mux_fail(K::session_gone));
    co_await pause(300ms);
    EXPECT_EQ(herdr.requests("terminal.release").size(), 1u);
    EXPECT_EQ(bytes_of("terminal.input", "bytes"), inputs);

    // Watching a held pane: input and sizes are refused and never sent; the release still takes the terminal out.
    auto watching = open_herdr_link(service, shell.session, herdr.pane("x2"), HerdrControlMode::Observe, settings());
    auto watched = co_await std::move(watching);
    EXPECT_TRUE(watched) << (watched ? "" : watched.error().key);
    if (!watched) co_return;
    const auto resizes = herdr.requests("terminal.resize").size();
    auto& watcher = *watched->link;
    EXPECT_TRUE(watcher.read_only());
    auto refused_keys = watcher.send_input("keys");
    EXPECT_EQ(co_await std::move(refused_keys), mux::mux_fail(K::unsupported_host));
    auto refused_size = watcher.resize(50, 10);
    EXPECT_EQ(co_await std::move(refused_size), mux::mux_fail(K::unsupported_host));
    auto letting_go = watcher.release();
    EXPECT_TRUE(co_await std::move(letting_go));
    EXPECT_FALSE(held(watched->terminal.attachment));
    co_await pause(300ms);
    EXPECT_EQ(bytes_of("terminal.input", "bytes"), inputs);
    EXPECT_EQ(herdr.requests("terminal.resize").size(), resizes);
  });
}

// A host's herdr pane attached through the host's open session: what the
// command may not carry is refused before anything runs, a size of 0 is 1.
TEST(HerdrAttach, AHostsPaneAttachesThroughItsOpenSessionOrIsRefusedFirst) {
  with_herdr([](SessionService& service, const OpenedTerminal& shell, FakeHerdr& herdr) -> asio::awaitable<void> {
    auto request = [&](std::string terminal) {
      HerdrAttachRequest r;
      r.host = kHost;
      r.pane = herdr.pane(std::move(terminal));
      return r;
    };
    struct Refusal {
      std::string name;
      HerdrAttachRequest request;
      ErrorCode want;
    };
    auto other_host = request("x1");
    other_host.host = RecordId::make();
    auto spaced = request("x1 x2");
    auto unsafe_socket = request("x1");
    unsafe_socket.pane.socket += ";true";
    const std::vector<Refusal> refusals = {
        {"no open session of the host", other_host, ErrorCode::unsupported},
        {"a terminal id of 65 characters", request(std::string(65, 'x')), ErrorCode::invalid_input},
        {"a terminal id with a space", spaced, ErrorCode::invalid_input},
        {"a socket path with a shell character", unsafe_socket, ErrorCode::invalid_input},
    };
    for (const auto& c : refusals) {
      auto attaching = attach_herdr(service, c.request);
      auto r = co_await std::move(attaching);
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().code, c.want) << c.name << " " << r.error().key;
      }
    }
    EXPECT_TRUE(herdr.requests("terminal.attach").empty()) << herdr.log();

    auto attaching = attach_herdr(service, request("x1"));
    auto attached = co_await std::move(attaching);
    EXPECT_TRUE(attached) << (attached ? "" : attached.error().key);
    if (!attached) co_return;
    EXPECT_EQ(attached->terminal.session, shell.session);
    auto attach = herdr.requests("terminal.attach");
    EXPECT_EQ(attach.size(), 1u);
    if (!attach.empty()) {
      EXPECT_EQ(attach[0]["params"]["cols"], 1);
      EXPECT_EQ(attach[0]["params"]["rows"], 1);
    }
    auto typing = attached->link->send_input("through-the-attach");
    EXPECT_TRUE(co_await std::move(typing));
    EXPECT_TRUE(co_await eventually([&] {
      auto in = herdr.requests("terminal.input");
      return !in.empty() && in.back()["params"]["bytes"] == b64("through-the-attach");
    })) << herdr.log();
    auto releasing = attached->link->release();
    co_await std::move(releasing);
  });
}

// herdr's frames reach the pane's terminal through its sink: a watcher's
// terminal takes the size of the pane it watches, a controlling client's
// keeps its own, and frames without a size never change it.
TEST(HerdrAttach, ThePanesTerminalShowsHerdrsFramesAtThePanesSize) {
  with_herdr([](SessionService& service, const OpenedTerminal& shell, FakeHerdr& herdr) -> asio::awaitable<void> {
    auto watching = open_herdr_pane(service, shell.session, herdr.pane("x3"), HerdrControlMode::Observe, settings());
    auto watched = co_await std::move(watching);
    EXPECT_TRUE(watched) << (watched ? "" : watched.error().key);
    if (!watched) co_return;
    const auto& w = watched->link;
    EXPECT_TRUE(co_await eventually([&] {
      return session::testing::screen(*w).find("pane three keeps its size") != std::string::npos;
    })) << session::testing::screen(*w);
    EXPECT_EQ(w->terminal()->size().cols, 100);
    EXPECT_EQ(w->terminal()->size().rows, 31);

    auto controlling = open_herdr_pane(service, shell.session, herdr.pane("x1"), std::nullopt, settings());
    auto controlled = co_await std::move(controlling);
    EXPECT_TRUE(controlled) << (controlled ? "" : controlled.error().key);
    if (!controlled) co_return;
    const auto& c = controlled->link;
    EXPECT_TRUE(co_await eventually([&] {
      return session::testing::screen(*c).find("pane one says hi") != std::string::npos;
    }));
    // The answer to a resize is a frame without a size: the terminal keeps the one it was given.
    EXPECT_TRUE(service.resize(controlled->attachment, {120, 40, 9, 17}));
    EXPECT_TRUE(co_await eventually([&] {
      return session::testing::screen(*c).find("[size 120x40]") != std::string::npos;
    })) << session::testing::screen(*c);
    EXPECT_EQ(c->terminal()->size().cols, 120);
    EXPECT_EQ(c->terminal()->size().rows, 40);
    service.detach(controlled->attachment);
    service.detach(watched->attachment);
  });
}

// The sink on its own, on a terminal of 80x24.
TEST(PaneSinkTest, AFrameWithBothSizesOtherThanTheTerminalsResizesIt) {
  run_io([](asio::io_context&) -> asio::awaitable<void> {
    struct Case {
      std::uint16_t cols, rows;
      std::uint16_t want_cols, want_rows;
    };
    const std::vector<Case> cases = {
        {0, 0, 80, 24}, {0, 31, 80, 24}, {101, 0, 80, 24}, {80, 24, 80, 24}, {101, 31, 101, 31}, {80, 31, 80, 31},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
      session::TerminalSettings s;
      s.size = {80, 24, 9, 17};
      auto link = session::TerminalLink::create(s, session::testing::inline_dispatch());
      EXPECT_TRUE(link);
      if (!link) co_return;
      TerminalPaneSink sink(*link);
      EXPECT_TRUE(sink.open());
      EXPECT_TRUE(co_await sink.feed_sized("sized frame", c.cols, c.rows));
      EXPECT_TRUE(co_await sink.feed(" and more"));
      EXPECT_EQ((*link)->terminal()->size().cols, c.want_cols);
      EXPECT_EQ((*link)->terminal()->size().rows, c.want_rows);
      // Cell sizes stay the terminal's.
      EXPECT_EQ((*link)->terminal()->size().cell_width, 9);
      EXPECT_NE(session::testing::screen(**link).find("sized frame and more"), std::string::npos);
    }
    // A closed terminal, and one that is gone, take nothing.
    session::TerminalSettings s;
    auto link = session::TerminalLink::create(s, session::testing::inline_dispatch());
    EXPECT_TRUE(link);
    if (!link) co_return;
    TerminalPaneSink sink(*link);
    (*link)->terminal()->close();
    EXPECT_FALSE(sink.open());
    EXPECT_FALSE(co_await sink.feed_sized("late", 100, 30));
    EXPECT_FALSE(co_await sink.feed("late"));
    link->reset();
    EXPECT_FALSE(sink.open());
    EXPECT_FALSE(co_await sink.feed("gone"));
  });
}

}  // namespace
}  // namespace korvane::core::services
