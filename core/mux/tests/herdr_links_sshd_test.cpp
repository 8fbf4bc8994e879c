// The manager's herdr links against the stand-in herdr (mux/herdr/tests/
// fake_herdr.py) through a real sshd: snapshots become sessions and agents,
// a blocked agent's dialog becomes its pending request, and the user's
// decision travels back with its audit entry.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/services/mux_transport.h"
#include "common/record_id.h"
#include "core/mux/agent_notifications.h"
#include "core/mux/herdr_links.h"
#include "core/mux/targets.h"
#include "platform-desktop/tests/fake_notifications.h"
#include "testsupport/dbus_session.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::multiplexer {
namespace {

using namespace std::chrono_literals;
using mux::herdr::link::Json;
using ssh::connection::Connection;
using ssh::proto::testing::Sshd;

// The same script plays two parts in these tests: "serve" makes it the server behind a unix
// socket, and "cli" makes it herdr's command line, called through small shell wrappers that the
// tests write.
const std::filesystem::path kFake = std::filesystem::path(KORVANE_SOURCE_DIR) / "mux/herdr/tests/fake_herdr.py";

// GoogleTest's ASSERT macros contain a plain return, which a coroutine may not have, so this one
// records the failure and leaves by co_return. It ends only the coroutine it stands in: the TEST
// body around it carries on after on_connection.
#define CO_ASSERT(cond)                  \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (0)

// Waits by suspending on a timer instead of blocking, so the links' own coroutines on this
// executor can go on and make the condition true. A timeout is returned as false and is not a test
// failure by itself, so callers wrap the call in EXPECT_TRUE or CO_ASSERT.
asio::awaitable<bool> eventually(std::function<bool()> cond, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once whatever the limit, and one
  // that comes true during the last 20 ms sleep still counts.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return true;
}

const char* kState = R"({"snapshot":{"version":"0.4.0-fake","protocol":1,
  "workspaces":[{"workspace_id":"w1","label":"api","number":1,"focused":true,"active_tab_id":"t1"}],
  "tabs":[{"tab_id":"t1","workspace_id":"w1","label":"main","number":1,"focused":true}],
  "panes":[{"pane_id":"p1","terminal_id":"x1","workspace_id":"w1","tab_id":"t1","focused":true,
            "agent_status":"blocked","agent":"claude"}],
  "agents":[{"agent":"claude","pane_id":"p1","workspace_id":"w1","agent_status":"blocked"}]},
  "pane_text":{"p1":" Bash command\n\n   rm -rf build\n   Remove the build output\n\n Do you want to proceed?\n \u276f 1. Yes\n   2. No\n\n Esc to cancel\n"}})";

// Runs one fake herdr for as long as the object lives and reads back what it was asked. The
// constructor doesn't throw or fail the test when the server stays away: ok remains false, and
// each test checks it before going on.
struct Fake {
  // The name keeps the socket, log and state files of several fakes in one directory apart, as
  // with "one" and "two" below.
  explicit Fake(const testsupport::TempDir& dir, const std::string& name = "herdr")
      : socket((dir.path() / (name + ".sock")).string()), log(dir.path() / (name + ".log")) {
    // Written before the process starts, since its path is handed over on the command line.
    testsupport::write_file(dir.path() / (name + ".state.json"), kState);
    proc = testsupport::Process({"python3", kFake.string(), "serve", socket, "--state",
                                 (dir.path() / (name + ".state.json")).string(), "--log", log.string()});
    // The socket file appearing is taken as the sign that the server is up; after 20 s without it
    // ok is false.
    ok = testsupport::wait_started(proc, [&] { return std::filesystem::exists(socket); }, 20s);
  }
  // Gives the logged requests for one method, oldest first. It reads the whole log anew at each
  // call and the counts run from the start of the fake, so a test that wants to know what one step
  // sent compares the count before and after it.
  std::vector<Json> requests(std::string_view method) const {
    std::vector<Json> out;
    // No log file yet reads as no requests, so a caller can poll or expect an empty list at once.
    if (!std::filesystem::exists(log)) return out;
    std::istringstream in(testsupport::read_file(log));
    for (std::string l; std::getline(in, l);) {
      // Parsed twice because each log line is an object whose "line" member holds the request as
      // text: {"line":"{\"method\":\"ping\"}"} gives first the wrapper, then the request with
      // method ping.
      auto j = Json::parse(Json::parse(l)["line"].get<std::string>());
      if (j["method"] == method) out.push_back(j);
    }
    return out;
  }
  std::string socket;
  std::filesystem::path log;
  testsupport::Process proc;
  bool ok = false;
};

// The manager's side of a test: state, audit log and the notices both give out. The watcher and
// the notice handler capture this, so a World has to stay where it was built and outlive the links
// made from it; the tests declare it outside the coroutine that holds the links.
struct World {
  // Declared first because audit takes its file path from it during construction.
  testsupport::TempDir dir;
  std::string host = RecordId::make().to_string();
  // Time stands at one fixed millisecond value, so nothing here depends on the wall clock, while
  // ids are made fresh at each call.
  ManagerState state{[] { return std::int64_t{1700000000000}; }, [] { return RecordId::make().to_string(); }};
  approval::AuditLog audit{testsupport::plain_audit_file(dir.path() / "approval-audit.json")};
  std::vector<HerdrNotice> notices;
  std::vector<HostNotice> events;  // the manager's, to its watchers
  // Guards notices and events, which the callbacks fill; the store test below also takes it for
  // its own lists.
  std::mutex m;

  World() {
    state.watch([this](const ViewEvent& e) {
      std::lock_guard g(m);
      // The watcher is given other kinds of event too; just the host notices are kept for the
      // tests to compare.
      if (auto* n = std::get_if<HostNotice>(&e)) events.push_back(*n);
    });
  }

  // Builds the links against this World's state and audit, with the real transport over ssh.
  // Timing and record store are optional: a test passes them when it needs quick pings or wants to
  // see what is stored.
  std::shared_ptr<HerdrLinks> links(asio::any_io_executor ex, std::optional<mux::herdr::link::Timing> timing = {},
                                    SessionRecordStore records = {}) {
    HerdrLinks::Options o;
    o.device_id = RecordId::make().to_string();
    o.now_ms = [] { return std::int64_t{1700000000000}; };
    o.transport = core::services::mux_transport;
    if (timing) o.timing = *timing;
    // Set after the timing is copied in, so a test's own timing also gets the single 50 ms backoff
    // step and a retry does not hold the test up.
    o.timing.backoff.assign(1, 50ms);
    o.records = std::move(records);
    auto l = HerdrLinks::create(state, audit, std::move(ex), o);
    l->on_notice([this](const HerdrNotice& n) {
      std::lock_guard g(m);
      notices.push_back(n);
    });
    return l;
  }
  // Replaces the host's list of sockets. connect_host opens links from that list, so this has to
  // come before it.
  void with_socket(const std::string& socket) {
    state.update_host(host, [&](HostEntry& e) { e.discovered_herdr_sockets.assign(1, socket); });
  }
  // Returns a copy of the agent in pane p1, or nothing until a snapshot has brought it. A caller
  // that keeps the copy keeps the old request too, and has to ask again to see what a decision
  // changed.
  std::optional<mux::AgentInfo> agent() {
    for (const auto& s : state.tracked_sessions())
      for (const auto& a : s.agents)
        if (a.pane == "p1") return a;
    return std::nullopt;
  }
};

// One of the stand-in's own methods over the link; whether it answered.
asio::awaitable<bool> fake_call(std::shared_ptr<mux::herdr::link::Link> link, std::string method, Json params) {
  // The link and the arguments are taken by value, so they live in this coroutine's frame until
  // the answer is in, even when the caller starts it with temporaries and awaits it later.
  auto r = co_await link->call(std::move(method), std::move(params));
  co_return std::holds_alternative<Json>(r);
}

// Runs a test body over a signed-in connection to the fixture's sshd, and makes sure that it was
// run at all.
void on_connection(Sshd& sshd, const std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>& body) {
  bool connected = false;
  ssh::connection::testing::on_connection(sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
                                          [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
                                            // Set before the body starts: if the connection never
                                            // comes up the body is not called, none of its checks
                                            // run, and without this flag the test would pass on
                                            // nothing.
                                            connected = true;
                                            auto task = body(std::move(c));
                                            // An awaitable can be awaited once and only as an
                                            // rvalue, hence the move out of the named task.
                                            co_await std::move(task);
                                          });
  // The server's own log goes into the failure text, as it usually names the reason for a refused
  // sign-in.
  EXPECT_TRUE(connected) << sshd.log();
}

// Follows one request all the way: snapshot, dialog read from the pane, decision, key press,
// pacing, and the audit entry both in memory and on disk.
TEST(HerdrLinks, BlockedAgentBecomesARequestAndAllowSendsTheProfilesKeys) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  w.with_socket(fake.socket);
  // A clock that stands still: what a send left in the shared pacing is read exactly.
  const auto frozen = std::chrono::steady_clock::now();
  // With no time passing after the send, the wait left for the pane is the whole gap. A running
  // clock would give some value below it, and the equality further down could not hold.
  w.state.set_send_clock([frozen] { return frozen; });
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    // The test puts no program at this path. With forwarding allowed the requests go to the fake's
    // socket, and the path is just kept to be handed on.
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    // A second call with the same sockets opens nothing new.
    auto first = links->link(w.host, fake.socket);
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    // Compares the pointers: the repeated call must keep the very link that is in use, not put an
    // equal one in its place.
    EXPECT_EQ(links->link(w.host, fake.socket), first);
    // Waits for the fingerprint and not just for the agent, because the dialog is read from the
    // pane after the snapshot that shows the agent as blocked.
    EXPECT_TRUE(co_await eventually([&] {
      auto a = w.agent();
      return a && a->pending && a->pending->fingerprint;
    }));
    auto a = w.agent();
    // This copy is from before the decision; its fingerprint is compared with the audit entry
    // later, when the state no longer holds the request.
    CO_ASSERT(a && a->pending);
    EXPECT_EQ(a->state, mux::AgentState::blocked);
    EXPECT_EQ(a->pending->profile_id, std::string("claude-code"));
    EXPECT_EQ(a->pending->summary, std::string("Remove the build output"));
    EXPECT_EQ(a->pending->actions.front(), mux::RequestAction::approve);
    // A session key is "herdr:", the workspace id, "@" and the socket's path, so w1 on
    // /tmp/a/herdr.sock would be "herdr:w1@/tmp/a/herdr.sock".
    const auto key = "herdr:w1@" + fake.socket;

    auto result = co_await links->decide(w.host, key, "p1", Decision::approve);
    EXPECT_EQ(result.outcome, approval::AuditOutcome::confirmed);
    auto sent = fake.requests("pane.send_keys");
    CO_ASSERT(sent.size() == 1u);
    // Compared as text, so the order of the members counts as well: pane_id has to come before
    // keys, as it would not if Json sorted its names.
    EXPECT_EQ(sent[0]["params"].dump(), std::string(R"({"pane_id":"p1","keys":["enter"]})"));
    // The next send to that pane, from any task, waits its turn; another pane's does not.
    EXPECT_EQ(w.state.send_wait(key, "p1"), SendPacing::kGap);
    // Pacing is kept per pane: p2 has had no send, so its wait is zero although p1's is the full
    // gap.
    EXPECT_EQ(w.state.send_wait(key, "p2"), std::chrono::nanoseconds{});
    auto entries = w.audit.entries();
    CO_ASSERT(entries.size() == 1u);
    EXPECT_EQ(entries[0].keys, std::vector<std::string>(1, "enter"));
    EXPECT_EQ(entries[0].result.outcome, approval::AuditOutcome::confirmed);
    EXPECT_EQ(entries[0].fingerprint, a->pending->fingerprint);
    // Read back from the file, because the entry in memory alone would not show that it had been
    // stored.
    auto stored = approval::ApprovalAudit::from_json(testsupport::read_file(w.dir.path() / "approval-audit.json"));
    CO_ASSERT(stored.has_value());
    EXPECT_EQ(stored->entries.size(), 1u);

    // The request is gone now; a second decision sends nothing.
    auto again = co_await links->decide(w.host, key, "p1", Decision::approve);
    // With no request pending, the decision ends as aborted_changed and the count of key sends
    // stays at one, so a double click on Allow can't press enter in whatever the pane shows next.
    EXPECT_EQ(again.outcome, approval::AuditOutcome::aborted_changed);
    EXPECT_EQ(fake.requests("pane.send_keys").size(), 1u);
    // A null connection together with false closes the host: its links are dropped and link()
    // answers null. The tests end this way while the executor still runs.
    links->connect_host(w.host, nullptr, "", false);
    EXPECT_EQ(links->link(w.host, fake.socket), nullptr);
  });
}

// A herdr key names the link of its socket on the host; the checks come in order.
TEST(HerdrLinks, ATargetIsTheLinkOfItsSocketAndAHerdrPaneId) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  w.with_socket(fake.socket);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    const auto key = "herdr:w1@" + fake.socket;
    // Called straight after connect_host with no wait in between: the link can be found as soon as
    // it is made, before any snapshot has come over it.
    auto t = herdr_target(*links, w.host, key, "p1");
    CO_ASSERT(t.has_value());
    EXPECT_EQ(t->first, links->link(w.host, fake.socket));
    EXPECT_EQ(t->second, "p1");
    // The agent's request as the window's actions read it.
    EXPECT_TRUE(co_await eventually([&] { return find_request(w.state, key, "p1") != kNoRequest; }));
    // The snapshot has no pane p2, so the answer is the same value that stands for no request.
    EXPECT_EQ(find_request(w.state, key, "p2"), kNoRequest);
    auto resolved = resolve_key(w.state, key);
    // The key alone is enough to find the session. A herdr session has its own backend kind and
    // carries no tmux prefix.
    EXPECT_TRUE(resolved && resolved->session.backend == mux::MuxBackend::herdr_tui && !resolved->tmux_prefix);
    // The pane's own terminal, to open it through herdr's terminal stream.
    auto terminal = co_await links->pane_terminal(w.host, key, "p1", conn);
    EXPECT_TRUE(terminal) << (terminal ? "" : terminal.error().display());
    if (terminal) {
      EXPECT_EQ(terminal->binary, "/usr/bin/herdr");
      EXPECT_EQ(terminal->socket, fake.socket);
      // This is the terminal_id that the fake's state gives for pane p1, not the pane id.
      EXPECT_EQ(terminal->terminal_id, "x1");
    }
    // p9 is well formed but no such pane exists, so this fails on the lookup and not on the check
    // of its form.
    auto unknown = co_await links->pane_terminal(w.host, key, "p9", conn);
    EXPECT_FALSE(unknown);

    struct Case {
      std::string host, key, pane;
      mux::MuxError::Kind kind;
    };
    // Each row spoils one part of a call that works. An unknown socket or host leaves no link to
    // be found and gives unsupported_host. A key without a socket, a key of another kind, a pane
    // id with a dot and an empty pane id are wrong in form and give invalid_input.
    const Case cases[] = {
        {w.host, "herdr:w1@/elsewhere/herdr.sock", "p1", mux::MuxError::Kind::unsupported_host},
        {RecordId::make().to_string(), key, "p1", mux::MuxError::Kind::unsupported_host},
        {w.host, "herdr:w1", "p1", mux::MuxError::Kind::invalid_input},
        {w.host, "plain:w1@" + fake.socket, "p1", mux::MuxError::Kind::invalid_input},
        {w.host, key, "p.1", mux::MuxError::Kind::invalid_input},
        {w.host, key, "", mux::MuxError::Kind::invalid_input},
    };
    for (const auto& c : cases) {
      auto r = herdr_target(*links, c.host, c.key, c.pane);
      EXPECT_FALSE(r) << c.key << " " << c.pane;
      if (!r) EXPECT_EQ(r.error().kind, c.kind) << c.key << " " << c.pane;
    }
    links->connect_host(w.host, nullptr, "", false);
  });
}

// A pane's terminal is asked over the connection it will be opened on: the
// host's link serves while it rides on that connection; once it sits on one
// that went (a dial just replaced it) herdr's command line over the given
// connection answers at once.
TEST(HerdrLinks, APanesTerminalIsAskedOverTheConnectionItOpensOn) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  const auto herdr = w.dir.path() / "herdr";
  // Stands for herdr on the server: whatever command is run through it reaches the script's cli
  // mode. "$@" in quotes keeps arguments with spaces whole, and exec lets the script's exit status
  // be the command's own.
  testsupport::write_file(herdr, "#!/bin/sh\nexec python3 " + kFake.string() + " cli \"$@\"\n");
  // A freshly written file isn't executable, and the command line could not be started without
  // this.
  std::filesystem::permissions(herdr, std::filesystem::perms::owner_all);
  w.with_socket(fake.socket);
  // What discovery found: herdr, its methods not known yet.
  w.state.update_host(w.host, [&](HostEntry& e) {
    e.discovery.emplace();
    // The last member, the methods, is left empty on purpose: when it is filled later, the names
    // can only have come over the link.
    e.discovery->herdr_tui = mux::HerdrTuiFound{herdr.string(), std::nullopt, {fake.socket}, 0, {}};
  });
  on_connection(sshd, [&](std::shared_ptr<Connection> dialled) -> asio::awaitable<void> {
    // The test needs two connections to the same server, one to lose and one to keep. The
    // fixture's is the dialled one; this block signs in a second time with the same key and known
    // hosts, and the link is put on that.
    ssh::connection::ConnectServices svc;
    auto store = std::make_shared<ssh::connection::testing::FakeStore>();
    store->entries = ssh::connection::testing::entries_from(sshd.server().known_hosts());
    svc.store = store;
    svc.sign_in = ssh::connection::testing::key_sign_in(sshd.client_key());
    ssh::connection::HopTarget t;
    t.host = "127.0.0.1";
    t.port = std::uint16_t(sshd.port());
    t.user = "root";
    t.connect_timeout = std::chrono::seconds(10);
    auto first = co_await Connection::connect(t, nullptr, svc, Cancel{});
    CO_ASSERT(first.has_value());
    auto links = w.links(co_await asio::this_coro::executor);
    // The link rides on first, so closing first later leaves dialled untouched.
    links->connect_host(w.host, *first, herdr.string(), true);
    EXPECT_TRUE(co_await eventually([&] { return w.agent().has_value(); }));
    const auto key = "herdr:w1@" + fake.socket;
    // With the link up, herdr's schema gives the host's record the methods it serves.
    const auto methods = [&] {
      auto e = w.state.host(w.host);
      // Gives an empty list while the host, its discovery or its herdr part is missing, so the
      // poll below just goes on.
      return e && e->discovery && e->discovery->herdr_tui ? e->discovery->herdr_tui->methods : std::vector<std::string>{};
    };
    EXPECT_TRUE(co_await eventually([&] { return !methods().empty(); }));
    // The outer parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(methods(), (std::vector<std::string>{"events.subscribe", "pane.get", "pane.read", "pane.send_keys",
                                                   "pane.send_text", "ping", "session.snapshot", "terminal.attach"}));

    auto through_link = co_await links->pane_terminal(w.host, key, "p1", *first);
    EXPECT_TRUE(through_link && through_link->terminal_id == "x1");
    // The two roads can be told apart in the fake's log: the link asks with pane.get, the command
    // line with session.snapshot. This count is the mark for the first road.
    const auto gets = fake.requests("pane.get").size();
    EXPECT_GE(gets, 1u);

    // The link's connection goes; the dialled one carries the lookup.
    co_await (*first)->close();
    // Taken after the close, so that a snapshot from the link's own work before it isn't counted
    // for the lookup that follows.
    const auto snapshots = fake.requests("session.snapshot").size();
    auto dialled_answer = co_await links->pane_terminal(w.host, key, "p1", dialled);
    EXPECT_TRUE(dialled_answer) << (dialled_answer ? "" : dialled_answer.error().display());
    if (dialled_answer) {
      EXPECT_EQ(dialled_answer->binary, herdr.string());
      EXPECT_EQ(dialled_answer->socket, fake.socket);
      EXPECT_EQ(dialled_answer->terminal_id, "x1");
    }
    // No new pane.get and at least one more snapshot: the answer came by the command line over
    // dialled, not through the link whose connection is gone.
    EXPECT_EQ(fake.requests("pane.get").size(), gets);
    EXPECT_GT(fake.requests("session.snapshot").size(), snapshots);

    struct Case {
      std::string key, pane;
      std::shared_ptr<Connection> via;
      mux::MuxError::Kind kind;
    };
    // The link's connection is closed by now, so a lookup needs the connection it is given. An
    // unknown pane is looked for and found missing, which gives session_gone; no connection gives
    // transport; a socket that is not the host's gives unsupported_host; a space in the pane id
    // gives invalid_input.
    const Case cases[] = {
        {key, "p9", dialled, mux::MuxError::Kind::session_gone},
        {key, "p1", nullptr, mux::MuxError::Kind::transport},
        {"herdr:w1@/elsewhere/herdr.sock", "p1", dialled, mux::MuxError::Kind::unsupported_host},
        {key, "p 1", dialled, mux::MuxError::Kind::invalid_input},
    };
    for (const auto& c : cases) {
      auto r = co_await links->pane_terminal(w.host, c.key, c.pane, c.via);
      EXPECT_FALSE(r) << c.key << " " << c.pane;
      if (!r) {
        EXPECT_EQ(r.error().kind, c.kind) << c.key << " " << c.pane;
      }
    }
    links->connect_host(w.host, nullptr, "", false);
  });
}

// A decision is for the dialog the user saw. The pane is read again before a key is sent, and a
// different dialog there means that nothing is pressed.
TEST(HerdrLinks, AChangedDialogIsNotAnswered) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  w.with_socket(fake.socket);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    EXPECT_TRUE(co_await eventually([&] {
      auto a = w.agent();
      return a && a->pending && a->pending->fingerprint;
    }));
    // The dialog on screen changes after the user saw it.
    auto state = Json::parse(kState);
    // The question and its choices stay the same and the agent stays blocked, so only the text
    // above them shows that Yes would now allow another command.
    state["pane_text"]["p1"] = " Bash command\n\n   rm -rf /\n\n Do you want to proceed?\n ❯ 1. Yes\n   2. No\n\n Esc to cancel\n";
    Json params = Json::object();
    params["state"] = state;
    auto link = links->link(w.host, fake.socket);
    CO_ASSERT(link != nullptr);
    // No event is emitted after the change, so the manager still holds the old request and decide
    // has to find the difference by itself.
    auto set = co_await link->call("fake.set", params);
    EXPECT_TRUE(std::holds_alternative<Json>(set));
    auto result = co_await links->decide(w.host, "herdr:w1@" + fake.socket, "p1", Decision::approve);
    EXPECT_EQ(result.outcome, approval::AuditOutcome::aborted_changed);
    EXPECT_TRUE(fake.requests("pane.send_keys").empty());
    auto entries = w.audit.entries();
    CO_ASSERT(entries.size() == 1u);
    // The aborted decision is recorded as well; its empty key list shows that nothing reached the
    // pane.
    EXPECT_TRUE(entries[0].keys.empty());
    links->connect_host(w.host, nullptr, "", false);
  });
}

// When sshd refuses to forward the unix socket, the link turns to herdr's command line over the
// same connection, and says so once as a notice and once as an event on the host.
TEST(HerdrLinks, RefusedForwardReadsSnapshotsByTheCommandLine) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  ssh::proto::testing::SshdOptions so;
  // This sshd setting forbids forwarding to unix sockets while it leaves commands allowed, which
  // is just the case the fallback is for.
  so.extra_config = {"AllowStreamLocalForwarding no"};
  Sshd sshd(so);
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  const auto herdr = w.dir.path() / "herdr";
  testsupport::write_file(herdr, "#!/bin/sh\nexec python3 " + kFake.string() + " cli \"$@\"\n");
  std::filesystem::permissions(herdr, std::filesystem::perms::owner_all);
  w.with_socket(fake.socket);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    links->connect_host(w.host, conn, herdr.string(), true);
    EXPECT_TRUE(co_await eventually([&] { return w.agent().has_value(); }));
    std::lock_guard g(w.m);
    // Exactly one, although the link may try more than once: the user isn't to be told the same
    // thing again and again.
    CO_ASSERT(w.notices.size() == 1u);
    EXPECT_EQ(w.notices[0].code, std::string("streamlocal_refused"));
    EXPECT_EQ(w.events, (std::vector<HostNotice>{{w.host, "streamlocal_refused", true}}));
    EXPECT_TRUE(links->link(w.host, fake.socket)->forwarding_refused());
    links->connect_host(w.host, nullptr, "", false);
  });
}

// Without the socket herdr's command line is the only lister: its first
// snapshot failing (a command past its time on a busy server, herdr not up
// yet) is asked again until one comes.
TEST(HerdrLinks, ACommandLineSnapshotThatFailedIsAskedAgain) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  ssh::proto::testing::SshdOptions so;
  so.extra_config = {"AllowStreamLocalForwarding no"};
  Sshd sshd(so);
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  // The first two snapshots fail, one as a refusal, one past its time.
  const auto herdr = w.dir.path() / "herdr";
  const auto tries = w.dir.path() / "tries";
  // Each snapshot command adds a line to the tries file and counts the lines. The first finds 1
  // and exits with an error, the second finds 2 and hangs in sleep, and the third finds 3, falls
  // through and reaches the fake. Other commands skip the counting and go straight to the fake.
  testsupport::write_file(herdr, "#!/bin/sh\n"
                                 "if [ \"$1 $2\" = 'api snapshot' ]; then\n"
                                 "  echo x >> " + tries.string() + "\n"
                                 "  n=$(wc -l < " + tries.string() + ")\n"
                                 "  [ \"$n\" = 1 ] && exit 1\n"
                                 "  [ \"$n\" = 2 ] && exec sleep 30\n"
                                 "fi\n"
                                 "exec python3 " + kFake.string() + " cli \"$@\"\n");
  std::filesystem::permissions(herdr, std::filesystem::perms::owner_all);
  w.with_socket(fake.socket);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    links->connect_host(w.host, conn, herdr.string(), true);
    // Twice the usual limit, because the second try has to run into its own time limit before the
    // third can start.
    EXPECT_TRUE(co_await eventually([&] { return w.agent().has_value(); }, 40s));
    EXPECT_TRUE(links->link(w.host, fake.socket)->forwarding_refused());
    // The two failed tries ended in the wrapper, so the fake has seen a single snapshot request.
    EXPECT_EQ(fake.requests("session.snapshot").size(), 1u);
    // Three lines mean three tries: two that failed and the one that worked.
    EXPECT_EQ(testsupport::read_file(tries), "x\nx\nx\n");
    // The waiting agent's dialog is read once the snapshot is in.
    EXPECT_TRUE(co_await eventually([&] {
      auto a = w.agent();
      return a && a->pending && a->pending->fingerprint;
    }));
    links->connect_host(w.host, nullptr, "", false);
  });
}

// Where the socket is not forwarded, herdr's command line carries all of it:
// the waiting agent's dialog is read and classified, Allow presses the
// profile's key through "pane send-keys" once its intent is recorded, and
// the next snapshot shows the agent at work. A typed reply has no road there.
TEST(HerdrLinks, OverTheCommandLineADialogIsClassifiedAndAllowed) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  ssh::proto::testing::SshdOptions so;
  so.extra_config = {"AllowStreamLocalForwarding no"};
  Sshd sshd(so);
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  const auto herdr = w.dir.path() / "herdr";
  testsupport::write_file(herdr, "#!/bin/sh\nexec python3 " + kFake.string() + " cli \"$@\"\n");
  std::filesystem::permissions(herdr, std::filesystem::perms::owner_all);
  w.with_socket(fake.socket);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    std::vector<mux::AgentInfo> told;
    // Set before connect_host, so the first request can't arrive with nobody listening.
    links->on_request([&](const std::string&, const std::string&, const mux::AgentInfo& a) { told.push_back(a); });
    links->connect_host(w.host, conn, herdr.string(), true);
    EXPECT_TRUE(co_await eventually([&] {
      auto a = w.agent();
      return a && a->pending && a->pending->fingerprint;
    }));
    auto a = w.agent();
    CO_ASSERT(a && a->pending);
    EXPECT_TRUE(links->link(w.host, fake.socket)->forwarding_refused());
    EXPECT_EQ(a->pending->profile_id, std::string("claude-code"));
    EXPECT_EQ(a->pending->summary, std::string("Remove the build output"));
    // Reply is not among them, in line with the refusal below. The comparison is of whole vectors,
    // so the order counts too.
    const std::vector<mux::RequestAction> offered{mux::RequestAction::approve, mux::RequestAction::deny,
                                                  mux::RequestAction::open};
    EXPECT_EQ(a->pending->actions, offered);
    EXPECT_EQ(told.size(), 1u);  // a new request is told once
    // Without the socket there is no event stream; changes are learnt from snapshots alone.
    EXPECT_TRUE(fake.requests("events.subscribe").empty());
    const auto key = "herdr:w1@" + fake.socket;

    auto replied = co_await links->reply(w.host, key, "p1", "use make clean");
    // The reply is turned down as a whole: not even the deny key is sent, which would otherwise
    // dismiss the dialog and then leave the agent without the text.
    EXPECT_EQ(replied.outcome, approval::AuditOutcome::aborted_changed);
    EXPECT_TRUE(fake.requests("pane.send_keys").empty());
    EXPECT_TRUE(fake.requests("pane.send_input").empty());

    auto result = co_await links->decide(w.host, key, "p1", Decision::approve);
    EXPECT_EQ(result.outcome, approval::AuditOutcome::confirmed);
    auto sent = fake.requests("pane.send_keys");
    CO_ASSERT(sent.size() == 1u);
    EXPECT_EQ(sent[0]["params"].dump(), std::string(R"({"pane_id":"p1","keys":["enter"]})"));
    auto entries = w.audit.entries();
    // Two entries, because the refused reply was recorded first; the approval is therefore
    // entries[1].
    CO_ASSERT(entries.size() == 2u);
    EXPECT_EQ(entries[1].keys, std::vector<std::string>(1, "enter"));
    EXPECT_EQ(entries[1].result.outcome, approval::AuditOutcome::confirmed);
    // Has to come before a is read again below, since the new copy has no pending request to
    // compare with.
    EXPECT_EQ(entries[1].fingerprint, a->pending->fingerprint);
    // The snapshot after it: at work, nothing waits.
    a = w.agent();
    CO_ASSERT(a.has_value());
    // Checked with no wait: decide returns after the following snapshot is in the state.
    EXPECT_EQ(a->state, mux::AgentState::working);
    EXPECT_FALSE(a->pending);
    auto again = co_await links->decide(w.host, key, "p1", Decision::approve);
    EXPECT_EQ(again.outcome, approval::AuditOutcome::aborted_changed);
    EXPECT_EQ(fake.requests("pane.send_keys").size(), 1u);
    links->connect_host(w.host, nullptr, "", false);
  });
}

// A typed reply first turns the dialog down with the profile's deny key and then types the text
// into the pane, recorded as one audit entry.
TEST(HerdrLinks, AReplyFollowsTheDenyKeys) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  w.with_socket(fake.socket);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    EXPECT_TRUE(co_await eventually([&] {
      auto a = w.agent();
      return a && a->pending && a->pending->fingerprint;
    }));
    // The text carries a line break and ESC [201~, the sequence that ends a bracketed paste. Let
    // through, they could submit the text early or have what follows taken as typed keys.
    auto result = co_await links->reply(w.host, "herdr:w1@" + fake.socket, "p1", "use make clean\n\x1b[201~");
    EXPECT_EQ(result.outcome, approval::AuditOutcome::confirmed);
    auto keys = fake.requests("pane.send_keys");
    CO_ASSERT(keys.size() == 1u);
    // Just esc goes out by send_keys. The enter that the audit names further down is not a key
    // request of its own.
    EXPECT_EQ(keys[0]["params"]["keys"].dump(), std::string(R"(["esc"])"));
    auto input = fake.requests("pane.send_input");
    CO_ASSERT(input.size() == 1u);
    // The line break and the escape sequence are gone, and the words are unchanged.
    EXPECT_EQ(input[0]["params"]["text"], std::string("use make clean"));
    auto entries = w.audit.entries();
    CO_ASSERT(entries.size() == 1u);
    // 14 is the length of "use make clean" after the cleaning, not of the longer text passed in.
    EXPECT_EQ(entries[0].action, approval::AuditAction(approval::AuditReply{14}));
    const std::vector<std::string> names{"esc", "enter"};
    EXPECT_EQ(entries[0].keys, names);
    // The audit holds the length of the reply, never its text.
    EXPECT_EQ(testsupport::read_file(w.dir.path() / "approval-audit.json").find("make clean"), std::string::npos);
    links->connect_host(w.host, nullptr, "", false);
  });
}

// connect_host brings the links in line with the reported sockets: new ones are opened, kept ones
// stay as they are, and those no longer reported are closed, for each host by itself.
TEST(HerdrLinks, LinksFollowTheReportedSockets) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake one(w.dir, "one"), two(w.dir, "two");
  ASSERT_TRUE(one.ok && two.ok);
  const std::string other_host = RecordId::make().to_string();
  w.state.update_host(w.host, [&](HostEntry& e) {
    // A list with trouble in it: one socket twice, a relative path, and an absolute path of 121
    // characters, more than the 108 bytes a unix socket address holds on Linux.
    e.discovered_herdr_sockets = {one.socket, two.socket, one.socket, "relative.sock", "/" + std::string(120, 'x')};
  });
  // The same path under another host id, to show that a link belongs to host and socket together.
  w.state.update_host(other_host, [&](HostEntry& e) { e.discovered_herdr_sockets.assign(1, one.socket); });
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    links->connect_host(other_host, conn, "/usr/bin/herdr", true);
    auto a = links->link(w.host, one.socket), b = links->link(w.host, two.socket);
    CO_ASSERT(a && b);
    // A path that isn't absolute gets no link.
    EXPECT_EQ(links->link(w.host, "relative.sock"), nullptr);
    // Both sockets' sessions arrive, each under its own key.
    EXPECT_TRUE(co_await eventually([&] {
      auto e = w.state.host(w.host);
      // Both fakes call their workspace w1; the socket in the key is what keeps the two sessions
      // from falling into one.
      return e && e->sessions.contains("herdr:w1@" + one.socket) && e->sessions.contains("herdr:w1@" + two.socket);
    }));
    // Without a connection nothing changes, not even stale links.
    w.state.update_host(w.host, [&](HostEntry& e) { e.discovered_herdr_sockets.assign(1, one.socket); });
    links->connect_host(w.host, nullptr, "/usr/bin/herdr", true);
    // The list no longer names this socket, yet the link stays: a null connection with true leaves
    // the links alone, unlike the null with false that closes a host.
    EXPECT_EQ(links->link(w.host, two.socket), b);
    // A socket no longer reported loses exactly its link.
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    EXPECT_EQ(links->link(w.host, two.socket), nullptr);
    EXPECT_EQ(links->link(w.host, one.socket), a);
    // The test still holds b, so the object lives on after its removal; its cancelled token is
    // what tells the work that runs under it to stop.
    EXPECT_TRUE(b->cancel().is_cancelled());
    // The kept link still opens streams: the transport it holds weakly
    // stays while the host's connection does.
    auto pinged = co_await a->call("ping", Json::object());
    EXPECT_TRUE(std::holds_alternative<Json>(pinged));
    // Closing one host leaves the other's links.
    links->connect_host(w.host, nullptr, "", false);
    EXPECT_EQ(links->link(w.host, one.socket), nullptr);
    // Same socket path and same connection, but another host, so closing the first leaves this
    // link in place.
    EXPECT_NE(links->link(other_host, one.socket), nullptr);
    links->connect_host(other_host, nullptr, "", false);
  });
}

// A blocked agent's request becomes a desktop notification with its buttons;
// Allow there sends the profile's keys, and the audit holds the entry. Where
// the server has a reply field the notification offers it too, and what the
// user types there follows the deny keys as the bar's reply does.
TEST(HerdrLinks, AllowOrAReplyFromTheDesktopNotification) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(false), "dbus-daemon");
  struct Case {
    bool inline_reply;
    std::vector<std::string> actions;
  };
  // Actions travel as a flat list of id and label in turn. "default" has an empty label because it
  // is the click on the notification itself and not a button.
  const std::vector<std::string> buttons{"default", "", "approve", "Allow", "deny", "Deny", "open", "Open"};
  auto with_field = buttons;
  with_field.insert(with_field.end(), {"inline-reply", "Reply"});
  // The whole chain is built anew for each case, from the bus to the sshd, so notification ids and
  // request counts start over.
  for (const Case& c : {Case{false, buttons}, Case{true, with_field}}) {
    SCOPED_TRACE(c.inline_reply ? "a typed reply" : "Allow");
    testsupport::DbusSession dbus(testsupport::DbusSessionOptions{.keyring = false});
    // The bus address has to be in the environment before the notifier is made below, so that it
    // talks to this private bus and not to the user's desktop.
    testsupport::ScopedEnv env(dbus.env());
    notifier::testing::FakeService service(dbus.address(), c.inline_reply);
    World w;
    Sshd sshd;
    KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
    Fake fake(w.dir);
    ASSERT_TRUE(fake.ok);
    w.with_socket(fake.socket);
    std::mutex m;
    // Empty until the router reports an outcome, and that is what the wait below looks for; m
    // guards it.
    std::optional<approval::AuditResult> result;
    on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto links = w.links(ex);
      auto router = AgentNotifications::create(links, ex, NoticeLabels{}, {});
      router->on_result = [&](const approval::AuditResult& r) {
        std::lock_guard l(m);
        result = r;
      };
      auto desktop = std::make_shared<notifier::Notifier>();
      // Router and notifier are joined before the host is connected, so the first request already
      // finds its way to the desktop.
      router->attach(desktop);
      links->connect_host(w.host, conn, "/usr/bin/herdr", true);
      EXPECT_TRUE(co_await eventually([&] { return service.calls().size() == 1; }));
      auto calls = service.calls();
      CO_ASSERT(calls.size() == 1u);
      EXPECT_EQ(calls[0].summary, std::string("claude needs you"));
      // The words come from the pane, so the body marks them as such and they can't pass for the
      // application's own text.
      EXPECT_EQ(calls[0].body, std::string("Pane text: Remove the build output"));
      EXPECT_EQ(calls[0].actions, c.actions);
      // 1 is the id of the first notification on this fresh service.
      if (c.inline_reply) service.reply(1, "use make clean");
      else service.invoke(1, "approve");
      // The press comes back over the bus and its decision runs on its own, so the test waits for
      // the outcome before it looks at keys and audit.
      EXPECT_TRUE(co_await eventually([&] {
        std::lock_guard l(m);
        return result.has_value();
      }));
      {
        std::lock_guard l(m);
        CO_ASSERT(result.has_value());
        EXPECT_EQ(result->outcome, approval::AuditOutcome::confirmed);
      }
      auto keys = fake.requests("pane.send_keys");
      CO_ASSERT(keys.size() == 1u);
      auto input = fake.requests("pane.send_input");
      if (c.inline_reply) {
        EXPECT_EQ(keys[0]["params"]["keys"].dump(), std::string(R"(["esc"])"));
        CO_ASSERT(input.size() == 1u);
        EXPECT_EQ(input[0]["params"]["text"], std::string("use make clean"));
      } else {
        // Allow sends a key and types nothing.
        EXPECT_TRUE(input.empty());
      }
      auto entries = w.audit.entries();
      CO_ASSERT(entries.size() == 1u);
      EXPECT_EQ(entries[0].result.outcome, approval::AuditOutcome::confirmed);
      if (c.inline_reply) EXPECT_EQ(entries[0].action, approval::AuditAction(approval::AuditReply{14}));
      // The router lets go of the desktop before the links close, so nothing is shown or acted on
      // during the teardown.
      router->detach();
      links->connect_host(w.host, nullptr, "", false);
    });
  }
}

// A snapshot without a session ends it: what the store kept for it is
// deleted, and the host's records are stored as herdr has them. herdr that
// stops answering (its pings unanswered) is told as the link's state on the
// host, and told again once it answers.
TEST(HerdrLinks, EndedSessionsLeaveTheStoreAndALinkThatStopsAnsweringIsTold) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  w.with_socket(fake.socket);
  std::vector<std::string> put, removed;
  SessionRecordStore records;
  // Both hooks note just the key and report success, in place of a real store.
  records.put = [&](vault::records::SessionRecord r, bool) -> asio::awaitable<Result<void>> {
    std::lock_guard g(w.m);
    put.push_back(r.key);
    co_return Result<void>{};
  };
  records.remove = [&](std::string, std::string key) -> asio::awaitable<Result<void>> {
    std::lock_guard g(w.m);
    removed.push_back(key);
    co_return Result<void>{};
  };
  mux::herdr::link::Timing fast;
  // With a ping each 300 ms and 200 ms to answer it, two missed pings pass in about a second, well
  // within the 10 s waits below.
  fast.ping_interval = 300ms;
  fast.ping_limit = 200ms;
  // The notice code names the socket as well, so that two links on one host can be down and up
  // independently.
  const std::string down = std::string(HerdrLinks::kLinkDown) + "@" + fake.socket;
  auto told = [&](bool set) {
    std::lock_guard g(w.m);
    // Counts whole notices: true asks how often the link was told as down, false how often as
    // back.
    return std::count(w.events.begin(), w.events.end(), HostNotice{w.host, down, set});
  };
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto two = Json::parse(kState);
    // The second workspace has no panes and no agent: a session is stored for the workspace alone.
    two["snapshot"]["workspaces"].push_back(
        {{"workspace_id", "w2"}, {"label", "docs"}, {"number", 2}, {"focused", false}, {"active_tab_id", "t2"}});
    auto links = w.links(co_await asio::this_coro::executor, fast, records);
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    CO_ASSERT(co_await eventually([&] { return w.agent().has_value(); }));
    auto l = links->link(w.host, fake.socket);
    CO_ASSERT(l != nullptr);
    // Both workspaces stored once a snapshot holds them (one follows a change herdr tells).
    auto call1 = fake_call(l, "fake.set", Json{{"state", two}});
    CO_ASSERT(co_await std::move(call1));
    auto call2 = fake_call(l, "fake.emit", Json{{"event", "workspace.created"}, {"data", {{"workspace_id", "w2"}}}});
    CO_ASSERT(co_await std::move(call2));
    EXPECT_TRUE(co_await eventually([&] {
      std::lock_guard g(w.m);
      // More than none is enough, since a record may be stored again with a later snapshot.
      return std::count(put.begin(), put.end(), "herdr:w2@" + fake.socket) > 0;
    }));
    auto call3 = fake_call(l, "fake.set", Json{{"state", Json::parse(kState)}});
    CO_ASSERT(co_await std::move(call3));
    auto call4 = fake_call(l, "fake.emit", Json{{"event", "workspace.closed"}, {"data", {{"workspace_id", "w2"}}}});
    CO_ASSERT(co_await std::move(call4));
    EXPECT_TRUE(co_await eventually([&] {
      std::lock_guard g(w.m);
      // The whole list is compared: w2 is removed once, and w1, which is still in the snapshot, is
      // not touched.
      return removed == std::vector<std::string>{"herdr:w2@" + fake.socket};
    }));
    // Up to here the link has answered, so a down notice now would be a false alarm from the short
    // ping times.
    EXPECT_EQ(told(true), 0);

    // herdr hangs: two pings without an answer, and the link is down.
    auto call5 = fake_call(l, "fake.set", Json{{"knobs", {{"silent", true}}}});
    // The fake has to answer fake.set even while it is silent, or the call that ends the silence
    // would get no answer and stop the test.
    CO_ASSERT(co_await std::move(call5));
    // Once and not once per missed ping: the state is told when it changes.
    EXPECT_TRUE(co_await eventually([&] { return told(true) == 1; }, 10s));
    auto call6 = fake_call(l, "fake.set", Json{{"knobs", {{"silent", false}}}});
    CO_ASSERT(co_await std::move(call6));
    EXPECT_TRUE(co_await eventually([&] { return told(false) == 1; }, 10s));
    links->connect_host(w.host, nullptr, "", false);
  });
}

// An agent pane herdr opens after the link is up: once a snapshot holds it,
// its status is subscribed to at once, so its next change is heard without
// waiting for another snapshot.
TEST(HerdrLinks, AnAgentPaneOpenedLaterIsFollowedAtOnce) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3");
  World w;
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  Fake fake(w.dir);
  ASSERT_TRUE(fake.ok);
  w.with_socket(fake.socket);
  // Does what World::agent does, for a pane of the caller's choice.
  auto agent_of = [&](const std::string& pane) -> std::optional<mux::AgentInfo> {
    for (const auto& s : w.state.tracked_sessions())
      for (const auto& a : s.agents)
        if (a.pane == pane) return a;
    return std::nullopt;
  };
  auto subscribed = [&](const std::string& pane) {
    for (const auto& r : fake.requests("events.subscribe"))
      for (const auto& sub : r["params"]["subscriptions"])
        if (sub.value("pane_id", std::string()) == pane) return true;
    return false;
  };
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto links = w.links(co_await asio::this_coro::executor);
    links->connect_host(w.host, conn, "/usr/bin/herdr", true);
    CO_ASSERT(co_await eventually([&] { return agent_of("p1").has_value(); }));
    auto l = links->link(w.host, fake.socket);
    CO_ASSERT(l != nullptr);
    auto more = Json::parse(kState);
    // The new pane is listed as working and stays so in the fake's state, so no snapshot can show
    // it as idle later; only the event can.
    more["snapshot"]["panes"].push_back({{"pane_id", "p2"}, {"terminal_id", "x2"}, {"workspace_id", "w1"},
                                         {"tab_id", "t1"}, {"focused", false}, {"agent_status", "working"},
                                         {"agent", "claude"}});
    more["snapshot"]["agents"].push_back(
        {{"agent", "claude"}, {"pane_id", "p2"}, {"workspace_id", "w1"}, {"agent_status", "working"}});
    auto set = fake_call(l, "fake.set", Json{{"state", more}});
    CO_ASSERT(co_await std::move(set));
    auto created = fake_call(l, "fake.emit", Json{{"event", "pane.created"}, {"data", {{"pane_id", "p2"}}}});
    CO_ASSERT(co_await std::move(created));
    EXPECT_TRUE(co_await eventually([&] { return agent_of("p2").has_value(); }));
    EXPECT_TRUE(co_await eventually([&] { return subscribed("p2"); }, 10s));
    // Its status change is heard (herdr tells it only to the pane's subscribers).
    bool heard = false;
    // The log shows that the subscription was asked for, not that it is already in force, and an
    // event sent too early is lost. So the event is sent again, up to 50 times with 200 ms of
    // waiting each, about 10 s in all.
    for (int i = 0; i < 50 && !heard; ++i) {
      auto status = fake_call(l, "fake.emit", Json{{"event", "pane.agent_status_changed"},
                                                   {"data", {{"pane_id", "p2"}, {"workspace_id", "w1"},
                                                             {"agent_status", "idle"}, {"agent", "claude"}}}});
      CO_ASSERT(co_await std::move(status));
      heard = co_await eventually([&] {
        auto a = agent_of("p2");
        return a && a->state == mux::AgentState::idle;
      }, 200ms);
    }
    EXPECT_TRUE(heard);
    links->connect_host(w.host, nullptr, "", false);
  });
}

}  // namespace
}  // namespace korvane::core::multiplexer
