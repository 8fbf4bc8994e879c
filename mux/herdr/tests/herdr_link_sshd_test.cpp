// The herdr link against our stand-in herdr (fake_herdr.py), reached through
// a real sshd's direct-streamlocal channels, and its command line over exec.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros
#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <mutex>

#include "mux/herdr/cli.h"
#include "mux/herdr/link.h"
#include "core/session/ssh_transport.h"
#include "mux/herdr/transport_opener.h"
#include "mux/tests/tmux_peer.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::mux::herdr::link {
namespace {

using namespace std::chrono_literals;
using ssh::connection::Connection;
using ssh::proto::testing::Sshd;
using tmux::testing::eventually;
using Kind = MuxError::Kind;

// The manager's opener over the session's transport; the transport, which
// the opener holds weakly, lives as long as the opener here.
std::shared_ptr<Opener> connection_opener(std::shared_ptr<Connection> conn) {
  // Keeps the transport and its opener together, since the opener alone would not keep the
  // transport alive.
  struct Held {
    std::shared_ptr<RemoteTransport> transport;
    std::shared_ptr<Opener> opener;
  };
  auto held = std::make_shared<Held>();
  held->transport = std::make_shared<core::session::SshTransport>(conn);
  held->opener = transport_opener(held->transport, conn->executor());
  // The returned pointer points at the opener but shares ownership of held, so the transport goes
  // only with the last copy of it.
  return std::shared_ptr<Opener>(held, held->opener.get());
}

// The caller must keep the result for as long as an opener made from it is to work.
std::shared_ptr<RemoteTransport> transport_of(std::shared_ptr<Connection> conn) {
  return std::make_shared<core::session::SshTransport>(std::move(conn));
}

const std::filesystem::path kFake = std::filesystem::path(KORVANE_SOURCE_DIR) / "mux/herdr/tests/fake_herdr.py";

Json state_json() {
  return Json::parse(R"({"snapshot":{"version":"0.4.0-fake","protocol":1,
    "workspaces":[{"workspace_id":"w1","label":"api","number":1,"focused":true,"active_tab_id":"t1"}],
    "tabs":[{"tab_id":"t1","workspace_id":"w1","label":"main","number":1,"focused":true}],
    "panes":[{"pane_id":"p1","terminal_id":"x1","workspace_id":"w1","tab_id":"t1","focused":true,
              "agent_status":"blocked","agent":"claude"},
             {"pane_id":"p2","terminal_id":"x2","workspace_id":"w1","tab_id":"t1","focused":false,
              "agent_status":"idle"}],
    "agents":[{"agent":"claude","pane_id":"p1","workspace_id":"w1","agent_status":"blocked"}]},
    "pane_text":{"p1":"Do you want to proceed?\n\u276f 1. Yes\n  2. No\n"}})");
}

// One stand-in herdr server on a socket of its own.
class FakeHerdr {
public:
  // Every file takes its name from `name`, so two servers can share one directory, as "one" and
  // "two" do further down.
  explicit FakeHerdr(const testsupport::TempDir& dir, std::string name = "herdr", Json knobs = Json::object())
      : socket_((dir.path() / (name + ".sock")).string()), log_(dir.path() / (name + ".log")) {
    const auto state = dir.path() / (name + ".state.json");
    testsupport::write_file(state, state_json().dump());
    testsupport::Process::Options o;
    o.stdout_path = dir.path() / (name + ".out");
    proc_ = testsupport::Process({"python3", kFake.string(), "serve", socket_, "--state", state.string(), "--log",
                                  log_.string(), "--knobs", knobs.dump()},
                                 o);
    // The socket file is the sign that the server is up. If it does not appear within 20 seconds
    // ok() stays false, and NEED_PEERS stops the test.
    ok_ = testsupport::wait_started(proc_, [&] { return std::filesystem::exists(socket_); }, 20s);
  }
  bool ok() const { return ok_; }
  const std::string& socket() const { return socket_; }
  // The request lines the server received, in order.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    // Before the first request there may be no log yet, which means no requests rather than a
    // failure.
    if (!std::filesystem::exists(log_)) return out;
    std::istringstream in(testsupport::read_file(log_));
    // Parsed twice: each log line is an object whose "line" member holds the request as text, and
    // that text is JSON again.
    for (std::string l; std::getline(in, l);) out.push_back(Json::parse(Json::parse(l)["line"].get<std::string>()));
    return out;
  }
  // Reads the whole log again on each call, so a condition polled through it sees new requests as
  // they arrive.
  std::vector<Json> requests(std::string_view method) const {
    std::vector<Json> out;
    for (auto& r : requests())
      if (r["method"] == method) out.push_back(r);
    return out;
  }

private:
  std::string socket_;
  std::filesystem::path log_;
  testsupport::Process proc_;
  bool ok_ = false;
};

// The flag shows that the body was entered at all; without it, a login that failed could look like
// a test with nothing to complain about. The server's log goes into the message.
void on_connection(Sshd& sshd, const std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>& body) {
  bool connected = false;
  ssh::connection::testing::on_connection(sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
                                          [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
                                            connected = true;
                                            auto task = body(std::move(c));
                                            co_await std::move(task);
                                          });
  EXPECT_TRUE(connected) << sshd.log();
}

// One request on a stream of its own, with a limit of 10 seconds. Tests also use it to steer the
// server while another connection is under test.
asio::awaitable<MuxResult<Json>> fake_call(std::shared_ptr<Opener> o, const FakeHerdr& f, std::string method,
                                           Json params) {
  auto r = request_once(std::move(o), f.socket(), 10s, std::move(method), std::move(params));
  co_return co_await std::move(r);
}

// Wraps the settings as fake.set expects them: {"silent":true} becomes {"knobs":{"silent":true}}.
Json knobs(Json k) {
  Json p = Json::object();
  p["knobs"] = std::move(k);
  return p;
}

// gtest's ASSERT macros return from the function: a coroutine needs co_return.
#define CO_ASSERT(cond)                     \
  do {                                      \
    if (!(cond)) {                          \
      ADD_FAILURE() << "failed: " #cond;    \
      co_return;                            \
    }                                       \
  } while (0)

// A macro and not a function, because ASSERT_TRUE returns only from the function it stands in; in
// a helper the test would run on without its server.
#define NEED_PEERS(sshd, fake)                                                       \
  KORVANE_REQUIRE_PEER(testsupport::find_program("python3").has_value(), "python3"); \
  KORVANE_REQUIRE_PEER((sshd).ok(), "sshd: " + (sshd).log());                         \
  ASSERT_TRUE((fake).ok())

// Covers requests that each use a stream of their own: the good answers first, then one odd server
// behaviour at a time, then a server that says nothing, and at last the exact text of what was
// sent.
TEST(HerdrLinkSshd, OneShotRequestsAndTheServersQuirks) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    {
      // The opener holds the transport weakly: once it is gone, nothing opens.
      auto transport = transport_of(conn);
      auto weak = transport_opener(transport, conn->executor());
      EXPECT_TRUE(co_await weak->open(fake.socket()));
      // Drops the only strong reference to this transport. The connection itself is still up, so
      // the failure below can only come from the opener's weak hold.
      transport.reset();
      auto gone = co_await weak->open(fake.socket());
      EXPECT_TRUE(!gone && gone.error().kind == Kind::transport);
    }
    auto opener = connection_opener(conn);
    auto pong = co_await fake_call(opener, fake, "ping", Json::object());
    EXPECT_TRUE(pong && protocol::parse_pong(*pong)) << (pong ? pong->dump() : pong.error().display());
    auto snap = co_await fake_call(opener, fake, "session.snapshot", Json::object());
    CO_ASSERT(snap);
    auto parsed = protocol::parse_snapshot(*snap);
    CO_ASSERT(parsed);
    EXPECT_EQ(parsed->panes.size(), 2u);

    struct Case {
      const char* knobs;
      std::optional<Kind> error;  // none: the pong comes through
      std::string text;
    };
    // An event ahead of the answer or an answer with a foreign id must not disturb the request,
    // while one invalid line, an overlong line or an error answer ends it with its own kind of
    // error.
    const std::vector<Case> cases = {
        {R"({"events_first":true})", std::nullopt, ""},
        {R"({"wrong_id":true})", std::nullopt, ""},
        {R"({"invalid":1})", Kind::unexpected_output, "invalid herdr answer"},
        {R"({"long_line":true})", Kind::transport, "line too long"},
        {R"({"error_code":{"ping":42}})", Kind::herdr_refused, "refused by the fake herdr"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.knobs);
      // The setting is made over the same server, and this request must itself succeed before the
      // ping tries the new behaviour.
      auto set = co_await fake_call(opener, fake, "fake.set", knobs(Json::parse(c.knobs)));
      EXPECT_TRUE(set);
      auto r = co_await fake_call(opener, fake, "ping", Json::object());
      if (!c.error) {
        EXPECT_TRUE(r && protocol::parse_pong(*r)) << (r ? r->dump() : r.error().display());
      } else {
        // Stops the test here if the ping succeeded, since there would be no error to read in the
        // next two lines.
        CO_ASSERT(!(r));
        EXPECT_EQ(r.error().kind, *c.error);
        EXPECT_EQ(r.error().text, c.text);
      }
      // Puts back every knob the cases touch, so that each case starts from a server that behaves.
      auto reset = co_await fake_call(opener, fake, "fake.set",
                                      knobs(Json::parse(R"({"events_first":false,"wrong_id":false,"invalid":0,
                                                            "long_line":false,"error_code":{}})")));
      EXPECT_TRUE(reset);
    }
    // A silent server: the time limit names the method, and the stream is let go.
    auto silent = co_await fake_call(opener, fake, "fake.set", knobs(Json::parse(R"({"silent":true})")));
    EXPECT_TRUE(silent);
    // Calls request_once directly, because fake_call would wait its fixed 10 seconds.
    auto timed = co_await request_once(opener, fake.socket(), 500ms, "session.snapshot", Json::object());
    CO_ASSERT(!(timed));
    EXPECT_EQ(timed.error(), MuxError::of(Kind::timed_out, std::string("session.snapshot")));
    // Every one-shot request used "a1" on its own stream.
    for (auto& r : fake.requests()) EXPECT_EQ(r["id"], std::string("a1")) << r.dump();
    // The streams opened at the start of the test sent no line, so the first request in the log is
    // the ping.
    auto first = fake.requests().front();
    const std::string expected = R"({"id":"a1","method":"ping","params":{}})";
    EXPECT_EQ(first.dump(), expected);
  });
}

// Follows one subscription through its life: opening, a second request beside it, one event, a
// flood that nobody reads, and closing while a request waits. The steps build on each other, so
// their order matters.
TEST(HerdrLinkSshd, SubscriptionDeliversEventsAndIsBounded) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto sink = std::make_shared<EventSink>();
    // Given as p2, p1 but expected in the request as p1, p2: the subscription list is sorted,
    // whatever order the caller uses.
    std::vector<std::string> watched{"p2", "p1"};
    auto opened = co_await Shared::open(opener, fake.socket(), pane_subscriptions(watched), sink);
    if (!opened) ADD_FAILURE() << opened.error().display();
    CO_ASSERT(opened);
    auto conn1 = *opened;
    auto subs = fake.requests("events.subscribe");
    CO_ASSERT((subs.size()) == (1u));
    EXPECT_EQ(subs[0]["id"], std::string("a1"));
    const std::string expected = R"({"subscriptions":[{"type":"pane.agent_status_changed","pane_id":"p1"},)"
                                 R"({"type":"pane.agent_status_changed","pane_id":"p2"}]})";
    // Compared as text, so the order of the members counts as well: "type" comes before "pane_id".
    EXPECT_EQ(subs[0]["params"].dump(), expected);
    // A second request on the subscription's stream takes the next id.
    auto again = co_await conn1->request(std::string("ping"), Json::object(), 10s);
    EXPECT_TRUE(again);
    EXPECT_EQ(fake.requests("ping").back()["id"], std::string("a2"));

    Json emit = Json::parse(R"({"event":"pane.agent_status_changed",
        "data":{"pane_id":"p1","workspace_id":"w1","agent_status":"blocked","agent":"claude"}})");
    // Sent on a separate stream, so the event has to find its own way to the subscription.
    auto emitted = co_await fake_call(opener, fake, "fake.emit", emit);
    EXPECT_TRUE(emitted);
    auto item = co_await sink->channel.receive();
    CO_ASSERT(item);
    auto* ev = std::get_if<EventItem>(&item->what);
    CO_ASSERT((ev) != (nullptr));
    // The server sent the name with a dot, pane.agent_status_changed; the sink hands it over with
    // an underscore in its place.
    EXPECT_EQ(ev->name, std::string("pane_agent_status_changed"));
    CO_ASSERT(ev->pane);
    EXPECT_EQ(ev->pane->state, AgentState::blocked);

    // Nobody reads the sink: it keeps 1024 events and asks for a snapshot instead.
    emit["repeat"] = 3000;
    auto flood = co_await fake_call(opener, fake, "fake.emit", emit);
    EXPECT_TRUE(flood);
    // Waits for the flag instead of a fixed time, since the answer to fake.emit may come before
    // the events have been read.
    EXPECT_TRUE(co_await eventually([&] { return sink->overflowed.load(); }, 30s));
    EXPECT_EQ(sink->channel.size(), EventSink::kCapacity);
    // The connection stays up: a request on it still completes.
    auto after = co_await conn1->request(std::string("ping"), Json::object(), 10s);
    EXPECT_TRUE(after);
    // Emptied here so that the item received at the end of the test is the closing notice and not
    // one of the leftover events.
    while (sink->channel.try_receive()) {
    }
    // Closing ends a request that is waiting on the connection at once.
    auto still = co_await fake_call(opener, fake, "fake.set", knobs(Json::parse(R"({"silent":true})")));
    EXPECT_TRUE(still);
    auto link = Link::new_shared("host", fake.socket());
    // close_all reaches only connections the link knows of, and this one was opened without it.
    link->track(conn1);
    EXPECT_EQ(link->tracked_count(), 1u);
    // Stays empty until the request has returned, so has_value tells "still waiting" from
    // "finished, with or without an error".
    std::optional<Shared::Answer> waited;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> { waited = co_await conn1->request(std::string("session.snapshot"), Json::object(), 60s); },
        asio::detached);
    // The server has logged the request, so it is truly under way when the link closes. Closing
    // sooner would test a request that was never sent.
    EXPECT_TRUE(co_await eventually([&] { return fake.requests("session.snapshot").size() == 1; }));
    link->close_all();
    // Five seconds against the request's own limit of 60: if it ends in time, the closing ended it
    // and not the time limit.
    EXPECT_TRUE(co_await eventually([&] { return waited.has_value(); }, 5s));
    CO_ASSERT(waited);
    CO_ASSERT(!(*waited));
    EXPECT_EQ(waited->error(), MuxError::of(Kind::transport, std::string("link closed")));
    EXPECT_EQ(link->tracked_count(), 0u);
    auto ended = co_await sink->channel.receive();
    CO_ASSERT(ended);
    // The reader of the sink learns of the end through the channel itself and need not watch the
    // connection.
    EXPECT_TRUE(std::holds_alternative<SinkItem::Ended>(ended->what));
  });
}

TEST(HerdrLinkSshd, InvalidLinesOnASubscriptionEndItAtTheThird) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto sink = std::make_shared<EventSink>();
    // No panes to watch: this test needs only the connection and a sink.
    auto opened = co_await Shared::open(opener, fake.socket(), {}, sink);
    if (!opened) ADD_FAILURE() << opened.error().display();
    CO_ASSERT(opened);
    auto c = *opened;
    // With the knob at 2 the first ping still completes and the second does not, so bad lines add
    // up over the connection and are not forgiven by a good answer between them.
    auto two = co_await fake_call(opener, fake, "fake.set", knobs(Json::parse(R"({"invalid":2})")));
    EXPECT_TRUE(two);
    auto first = co_await c->request(std::string("ping"), Json::object(), 10s);
    // The message is evaluated only when the check fails, so error() is not called on a good
    // answer.
    EXPECT_TRUE(first) << first.error().display();
    EXPECT_FALSE(c->ended());
    auto second = co_await c->request(std::string("ping"), Json::object(), 10s);
    // The failing request and the end of the connection belong together: the third bad line takes
    // both.
    EXPECT_FALSE(second);
    EXPECT_TRUE(c->ended());
  });
}

// What the loop reaches of the manager, recorded.
struct FakeHost : LinkHost {
  // Guards the members below, which the link's coroutines write while the test body looks at them.
  std::mutex m;
  int syncs = 0, fallbacks = 0;
  std::vector<protocol::PaneEvent> panes;
  std::vector<std::string> watched{"p2", "p1"};
  asio::awaitable<MuxResult<std::vector<std::string>>> sync_snapshot(std::shared_ptr<Link> link) override {
    // Awaited before the lock is taken: a mutex held across a suspension could block the thread
    // that has to resume this coroutine.
    auto r = co_await link->call(std::string("session.snapshot"), Json::object());
    std::lock_guard l(m);
    // Counts the attempt, whether or not a snapshot came back. On a failure the result is an empty
    // list of panes and not an error.
    ++syncs;
    std::vector<std::string> out;
    if (auto* j = std::get_if<Json>(&r))
      if (auto s = protocol::parse_snapshot(*j))
        for (auto& p : s->panes) out.push_back(p.pane_id);
    co_return out;
  }
  asio::awaitable<bool> pane_changed(std::shared_ptr<Link>, protocol::PaneEvent pane) override {
    std::lock_guard l(m);
    // The records hold the watched panes, all in workspace w1.
    const bool known =
        std::find(watched.begin(), watched.end(), pane.pane_id) != watched.end() && pane.workspace_id == "w1";
    // Comes after `known` is worked out, because the move empties the pane's strings.
    panes.push_back(std::move(pane));
    // False tells the link that the event does not fit the records, which must lead to a new
    // snapshot; the w9 event in the keep-alive test relies on this.
    co_return known;
  }
  std::vector<std::string> watched_panes(const Link&) override {
    std::lock_guard l(m);
    // Returns a copy made under the lock, so a test may replace the list while the link works with
    // the old one.
    return watched;
  }
  void fall_back_to_cli(const Link&) override {
    std::lock_guard l(m);
    ++fallbacks;
  }
  int sync_count() {
    std::lock_guard l(m);
    return syncs;
  }
};

// Short ping times, so that tests see several pings, or missed ones, within seconds.
Timing quick() {
  Timing t;
  t.ping_interval = 300ms;
  t.ping_limit = 500ms;
  return t;
}

// Runs one connection of the link from start to end and checks what each outside change sets off:
// pane events, other events, a new set of panes, and the server dropping its subscribers.
TEST(HerdrLinkSshd, KeepAliveLoopSubscribesRefreshesAndEnds) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto host = std::make_shared<FakeHost>();
    auto link = Link::new_shared("host", fake.socket(), quick());
    // Before run_once there is no opener to use. The answer is then NotConnected, a result of its
    // own and not a MuxError.
    auto before = co_await link->call(std::string("ping"), Json::object());
    EXPECT_TRUE(std::holds_alternative<NotConnected>(before));
    // Two layers: the outer one is filled when run_once returns, the inner one holds its error, or
    // nothing when it ended without one.
    std::optional<std::optional<MuxError>> ended;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> { ended = co_await link->run_once(opener, host); },
                   asio::detached);
    // Two subscriptions make the link complete: the general one first, then the one for the
    // watched panes.
    EXPECT_TRUE(co_await eventually([&] { return fake.requests("events.subscribe").size() == 2; }));
    EXPECT_GE(host->sync_count(), 1);
    auto subs = fake.requests("events.subscribe");
    // Index 1 is the pane subscription. It names p1 first although the host lists p2, p1.
    EXPECT_EQ(subs[1]["params"]["subscriptions"][0]["pane_id"], std::string("p1"));
    auto called = co_await link->call(std::string("pane.read"), Json::parse(R"({"pane_id":"p1","source":"visible","format":"text"})"));
    CO_ASSERT(std::holds_alternative<Json>(called));
    EXPECT_NE(protocol::read_text(std::get<Json>(called))->find("Do you want to proceed?"), std::string::npos);

    // A pane event reaches the pane step; another event asks for a snapshot.
    auto emitted = co_await fake_call(opener, fake, "fake.emit", Json::parse(R"({"event":"pane.agent_status_changed",
        "data":{"pane_id":"p2","workspace_id":"w1","agent_status":"working"}})"));
    EXPECT_TRUE(emitted);
    EXPECT_TRUE(co_await eventually([&] {
      std::lock_guard l(host->m);
      return host->panes.size() == 1 && host->panes[0].pane_id == "p2";
    }));
    EXPECT_EQ(host->sync_count(), 1);  // a known pane needs no snapshot
    // A pane the records do not hold there (moved to another workspace): a
    // snapshot follows at once.
    int syncs = host->sync_count();
    auto fresh = co_await fake_call(opener, fake, "fake.emit", Json::parse(R"({"event":"pane.agent_status_changed",
        "data":{"pane_id":"p2","workspace_id":"w9","agent_status":"blocked"}})"));
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(co_await eventually([&] { return host->sync_count() > syncs; }));
    // Taken anew, so that the snapshot caused by the w9 event does not pass for the one caused by
    // the rename.
    syncs = host->sync_count();
    auto renamed =
        co_await fake_call(opener, fake, "fake.emit", Json::parse(R"({"event":"tab.renamed","data":{"tab_id":"t1"}})"));
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(co_await eventually([&] { return host->sync_count() > syncs; }));
    // Pings go on at their interval.
    EXPECT_TRUE(co_await eventually([&] { return fake.requests("ping").size() >= 3; }));

    // A new pane set replaces the pane subscription without ending the connection.
    {
      // The block ends the lock before panes_changed is called, because the host's watched_panes
      // takes the same mutex.
      std::lock_guard l(host->m);
      host->watched.assign(1, "p3");
    }
    link->panes_changed();
    // Three and not four: only the pane subscription is opened again, while the general one stays.
    EXPECT_TRUE(co_await eventually([&] { return fake.requests("events.subscribe").size() == 3; }));
    EXPECT_FALSE(ended.has_value());
    // More pings after the change show that the connection is still being served, not just that
    // its end has not been noticed.
    auto pings = fake.requests("ping").size();
    EXPECT_TRUE(co_await eventually([&] { return fake.requests("ping").size() > pings; }));
    EXPECT_FALSE(ended.has_value());

    // The server drops its subscribers: "subscription ended".
    auto dropped = co_await fake_call(opener, fake, "fake.close_subscribers", Json::object());
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(co_await eventually([&] { return ended.has_value(); }));
    // Both layers must be filled: run_once has returned, and it returned an error.
    CO_ASSERT(ended && *ended);
    EXPECT_EQ(**ended, MuxError::of(Kind::unexpected_output, std::string("subscription ended")));
    // The opener stays for requests until the link is closed.
    EXPECT_TRUE(link->has_opener());
    // Closing takes the opener away, so a later call is back to NotConnected as before the first
    // run.
    link->close_all();
    auto after = co_await link->call(std::string("ping"), Json::object());
    EXPECT_TRUE(std::holds_alternative<NotConnected>(after));
  });
}

// A subscription the server closes on a connection that was up is opened
// again at once, not after the back-off of failures.
TEST(HerdrLinkSshd, ASubscriptionTheServerClosedIsOpenedAgainAtOnce) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto host = std::make_shared<FakeHost>();
    auto t = quick();
    // A back-off of a minute, far longer than the 20 seconds allowed below, so a reopening in time
    // cannot have gone through it.
    t.backoff = {std::chrono::seconds(60)};
    // The connection counts as steady after 200 ms; the test keeps it up for at least 400 ms
    // before the server drops it.
    t.steady = 200ms;
    auto link = Link::new_shared("host", fake.socket(), t);
    bool done = false;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      co_await link->run(opener, host);
      done = true;
    }, asio::detached);
    // Both subscriptions of the first connection. The second connection adds two more, hence the 4
    // further down.
    EXPECT_TRUE(co_await eventually([&] { return fake.requests("events.subscribe").size() == 2; }));
    // Up longer than it must be to count as steady.
    const auto up = std::chrono::steady_clock::now();
    // Waits by polling in the coroutine and not by sleeping, so the link can go on working in the
    // meantime.
    EXPECT_TRUE(co_await eventually([&] { return std::chrono::steady_clock::now() - up >= 400ms; }));
    auto dropped = co_await fake_call(opener, fake, "fake.close_subscribers", Json::object());
    EXPECT_TRUE(dropped);
    // Well inside the minute a failure would wait.
    EXPECT_TRUE(co_await eventually([&] { return fake.requests("events.subscribe").size() == 4; }, 20s))
        << fake.requests("events.subscribe").size();
    link->close_all();
    link->cancel().cancel();
    // The spawned coroutine refers to locals of this one, so the test waits for it to finish
    // before they go.
    EXPECT_TRUE(co_await eventually([&] { return done; }));
  });
}

// Three ways for a connection to end, run in turn against one server: unanswered pings, a wrong
// answer to the first ping, and a cancel. Knobs and the request log carry over from block to
// block.
TEST(HerdrLinkSshd, MissedPingsNoPongAndCancel) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto ex = co_await asio::this_coro::executor;
    auto host = std::make_shared<FakeHost>();
    {
      // Two pings in a row unanswered end the connection.
      auto link = Link::new_shared("host", fake.socket(), quick());
      std::optional<std::optional<MuxError>> ended;
      asio::co_spawn(ex, [&]() -> asio::awaitable<void> { ended = co_await link->run_once(opener, host); },
                     asio::detached);
      EXPECT_TRUE(co_await eventually([&] { return fake.requests("events.subscribe").size() == 2; }));
      // Set only once both subscriptions are up. A server silent from the start would already fail
      // the opening ping and never reach the interval pings.
      auto silent = co_await fake_call(opener, fake, "fake.set", knobs(Json::parse(R"({"silent":true})")));
      EXPECT_TRUE(silent);
      EXPECT_TRUE(co_await eventually([&] { return ended.has_value(); }, 20s));
      CO_ASSERT(ended && *ended);
      EXPECT_EQ(**ended, MuxError::of(Kind::timed_out, std::string("herdr ping")));
    }
    {
      // Not a pong: no subscription is opened.
      auto set = co_await fake_call(opener, fake, "fake.set", knobs(Json::parse(R"({"silent":false,"no_pong":true})")));
      EXPECT_TRUE(set);
      // The log still holds the subscriptions of the block above, so the count is compared with
      // this starting value and not with 0.
      const auto subs = fake.requests("events.subscribe").size();
      auto link = Link::new_shared("host", fake.socket(), quick());
      auto ended = co_await link->run_once(opener, host);
      CO_ASSERT(ended);
      EXPECT_EQ(*ended, MuxError::of(Kind::unexpected_output, std::string("no pong")));
      EXPECT_EQ(fake.requests("events.subscribe").size(), subs);
      // A link that never came up keeps no opener, unlike one whose subscription ended after it
      // had been up.
      EXPECT_FALSE(link->has_opener());
    }
    {
      // A cancel ends a running connection without an error.
      auto set = co_await fake_call(opener, fake, "fake.set", knobs(Json::parse(R"({"no_pong":false})")));
      EXPECT_TRUE(set);
      const auto subs = fake.requests("events.subscribe").size();
      auto link = Link::new_shared("host", fake.socket(), quick());
      std::optional<std::optional<MuxError>> ended;
      asio::co_spawn(ex, [&]() -> asio::awaitable<void> { ended = co_await link->run_once(opener, host); },
                     asio::detached);
      // The block's own two subscriptions, on top of those already in the log.
      EXPECT_TRUE(co_await eventually([&] { return fake.requests("events.subscribe").size() == subs + 2; }));
      link->cancel().cancel();
      EXPECT_TRUE(co_await eventually([&] { return ended.has_value(); }));
      CO_ASSERT(ended);
      // run_once has returned, as the outer layer shows, and the empty inner layer says it was no
      // error.
      EXPECT_FALSE(*ended);
    }
  });
}

// Both servers serve the same state with the same workspace id, so only the socket path in the key
// can keep their records apart.
TEST(HerdrLinkSshd, TwoSocketsOnOneHostAreTwoLinks) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr one(dir, "one"), two(dir, "two");
  NEED_PEERS(sshd, one);
  // NEED_PEERS looks at one server only, so the second is checked here.
  ASSERT_TRUE(two.ok());
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto a = co_await fake_call(opener, one, "session.snapshot", Json::object());
    auto b = co_await fake_call(opener, two, "session.snapshot", Json::object());
    CO_ASSERT(a && b);
    auto ra = protocol::snapshot_records(*protocol::parse_snapshot(*a), "h", "d", 1, one.socket());
    auto rb = protocol::snapshot_records(*protocol::parse_snapshot(*b), "h", "d", 1, two.socket());
    CO_ASSERT((ra.sessions.size()) == (1u));
    CO_ASSERT((rb.sessions.size()) == (1u));
    EXPECT_NE(ra.sessions[0].key, rb.sessions[0].key);
    EXPECT_EQ(ra.sessions[0].key, "herdr:w1@" + one.socket());
    // One request in each log: neither answer came from the other server.
    EXPECT_EQ(one.requests("session.snapshot").size(), 1u);
    EXPECT_EQ(two.requests("session.snapshot").size(), 1u);
  });
}

// With forwarding of Unix sockets switched off in sshd, the link has to give up by itself and
// report it. The same data is then fetched by running the herdr command over the same connection.
TEST(HerdrLinkSshd, RefusedForwardFallsBackToTheCommandLine) {
  testsupport::TempDir dir;
  ssh::proto::testing::SshdOptions so;
  so.extra_config = {"AllowStreamLocalForwarding no"};
  Sshd sshd(so);
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  // The herdr command line on the server.
  const auto herdr = dir.path() / "herdr";
  // A small shell script stands in for the herdr program; "$@" hands its arguments on unchanged,
  // also those with spaces.
  testsupport::write_file(herdr, "#!/bin/sh\nexec python3 " + kFake.string() + " cli \"$@\"\n");
  // The file is written as plain data, so it needs the execute right before the server can run it.
  std::filesystem::permissions(herdr, std::filesystem::perms::owner_all);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto host = std::make_shared<FakeHost>();
    Timing t = quick();
    // Refusals are tried again before they are believed; a wait of 10 ms between the tries keeps
    // that short.
    t.backoff.assign(1, 10ms);
    auto link = Link::new_shared("host", fake.socket(), t);
    // Awaited without a cancel: run must return by itself once the refusal is accepted as lasting.
    co_await link->run(opener, host);
    EXPECT_TRUE(link->forwarding_refused());
    EXPECT_EQ(host->fallbacks, 1);
    // Nothing got through the socket before the fallback, so the data below can only come from the
    // command line.
    EXPECT_TRUE(fake.requests().empty());

    auto via = transport_of(conn);
    auto snap = co_await cli::snapshot(via, herdr.string(), fake.socket());
    if (!snap) ADD_FAILURE() << snap.error().display();
    CO_ASSERT(snap);
    EXPECT_EQ(snap->workspaces.size(), 1u);
    auto text = co_await cli::pane_text(via, herdr.string(), fake.socket(), "p1");
    if (!text) ADD_FAILURE() << text.error().display();
    CO_ASSERT(text);
    EXPECT_NE(text->find("Do you want to proceed?"), std::string::npos);
    // A pane id from the server never reaches the shell unchecked.
    auto bad = co_await cli::pane_text(via, herdr.string(), fake.socket(), "p1;touch /tmp/x");
    CO_ASSERT(!(bad));
    EXPECT_EQ(bad.error().kind, Kind::invalid_input);
    // Output past the limit is cut, the exit status still counts, also past
    // what the transport is asked to keep.
    for (const char* size : {"10000", "3000000"}) {
      auto cut = co_await cli::run_command(via, fmt::format("head -c {} /dev/zero", size), 4096);
      // Exactly the limit of 4096 bytes, and still a success: cutting the output is not an error.
      EXPECT_TRUE(cut && cut->size() == 4096u) << size;
      auto failed = co_await cli::run_command(via, fmt::format("head -c {} /dev/zero; exit 3", size), 4096);
      // The same output with exit status 3 must fail, so the status is waited for even after the
      // output has passed the limit.
      EXPECT_TRUE(!failed && failed.error().kind == Kind::refused) << size;
    }
    // Standard input reaches the command, its exit status after it.
    auto typed = co_await cli::run_command(via, "cat; echo done", 4096, 5s, "typed line\n");
    EXPECT_EQ(typed.value_or(""), "typed line\ndone\n");
    auto slow = co_await cli::run_command(via, "sleep 5", 4096, 300ms);
    EXPECT_TRUE(!slow && slow.error().kind == Kind::timed_out);
    // Without a transport there is nothing to run the command on; that is an error of its own, not
    // a crash or a timeout.
    EXPECT_EQ((co_await cli::run_command(nullptr, "true", 64)).error().kind, Kind::unsupported_host);
    // No server listens at this path. The command starts but fails, which counts as refused and
    // not as a transport error.
    auto missing = co_await cli::snapshot(via, herdr.string(), (dir.path() / "none.sock").string());
    CO_ASSERT(!(missing));
    EXPECT_EQ(missing.error().kind, Kind::refused);
  });
}


// Opens through the real opener, but answers the opens it is told to as a
// server that did not forward the socket.
class RefusingOpener final : public Opener {
public:
  RefusingOpener(std::shared_ptr<Opener> inner, std::function<bool(std::size_t)> refuse)
      : inner_(std::move(inner)), refuse_(std::move(refuse)) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<MuxResult<Stream>> open(std::string socket) override {
    // Numbers the opens from 0 and counts refused ones too, so the rule can pick "the first" or
    // "all but the first".
    const auto n = opens_++;
    if (refuse_(n)) co_return mux_fail(Kind::socket_forward_refused);
    co_return co_await inner_->open(std::move(socket));
  }
  std::size_t opens() const { return opens_; }

private:
  std::shared_ptr<Opener> inner_;
  std::function<bool(std::size_t)> refuse_;
  // Atomic because the test reads it while the link may be opening streams.
  std::atomic<std::size_t> opens_{0};
};

// A socket whose queue of connections is full (a herdr slow to accept) is
// answered by sshd as a forward it forbids; the link takes only a refusal
// that lasts, before the server ever forwarded the socket, as the server's.
TEST(HerdrLinkSshd, OnlyARefusalThatLastsBeforeAnyPongEndsTheLink) {
  testsupport::TempDir dir;
  Sshd sshd;
  FakeHerdr fake(dir);
  NEED_PEERS(sshd, fake);
  // A listener that takes nobody, its queue filled by one waiting connection.
  const auto full = (dir.path() / "full.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed above, so the copied path is already followed by its terminating zero.
  std::copy(full.begin(), full.end(), addr.sun_path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // With a backlog of 0 Linux still lets one connection wait. The next connect finds the queue
  // full and cannot complete.
  ASSERT_EQ(::listen(listener, 0), 0);
  const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  // Succeeds although nobody accepts: a Unix socket counts as connected once it is queued. It must
  // stay open through the test to keep the queue full.
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  on_connection(sshd, [&](std::shared_ptr<Connection> conn) -> asio::awaitable<void> {
    auto opener = connection_opener(conn);
    auto busy = co_await opener->open(full);
    CO_ASSERT(!busy);
    EXPECT_EQ(busy.error().kind, Kind::socket_forward_refused);
    // Makes sure that the refusal came from the full queue and not from a setting of the server.
    EXPECT_NE(sshd.log().find("Resource temporarily unavailable"), std::string::npos) << sshd.log();

    struct Case {
      const char* name;
      std::function<bool(std::size_t)> refuse;  // by the open's number, from 0
      bool falls_back;
    };
    // The link may fall back only when no stream ever came. For "refused twice", opens 0 and 1
    // fail, open 2 brings the pong, and both subscriptions follow.
    const std::vector<Case> cases = {
        {"refused once", [](std::size_t n) { return n == 0; }, false},
        {"refused twice", [](std::size_t n) { return n < 2; }, false},
        // The ping's stream came; the subscription's is refused.
        {"refused after the pong", [](std::size_t n) { return n == 1; }, false},
        {"refused after the pong, every time", [](std::size_t n) { return n >= 1; }, false},
        {"refused every time", [](std::size_t) { return true; }, true},
    };
    auto ex = co_await asio::this_coro::executor;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto refusing = std::make_shared<RefusingOpener>(opener, c.refuse);
      auto host = std::make_shared<FakeHost>();
      Timing t = quick();
      t.backoff.assign(1, 10ms);
      auto link = Link::new_shared("host", fake.socket(), t);
      const auto subs = fake.requests("events.subscribe").size();
      auto ended = std::make_shared<std::atomic<bool>>(false);
      // Captured by value: the coroutine shares ownership of these objects, which the loop would
      // otherwise drop at the end of the round.
      asio::co_spawn(ex, [link, refusing, host, ended]() -> asio::awaitable<void> {
        co_await link->run(refusing, host);
        *ended = true;
      }, asio::detached);
      if (c.falls_back) {
        EXPECT_TRUE(co_await eventually([&] { return ended->load(); }));
        EXPECT_TRUE(link->forwarding_refused());
        EXPECT_EQ(host->fallbacks, 1);
        // The link gives up after exactly this many opens, neither at the first refusal nor with
        // further tries once it has decided.
        EXPECT_EQ(refusing->opens(), t.refusals);
      } else {
        // Subscribed, once the general and the pane subscriptions are open.
        const auto wanted = std::string(c.name).ends_with("every time") ? subs : subs + 2;
        // The case refused every time after its pong never subscribes, so there is no new
        // subscription to wait for. It waits for more than twice the refusals that would end a
        // fresh link, which shows that the link keeps trying.
        if (wanted > subs) {
          EXPECT_TRUE(co_await eventually([&] { return fake.requests("events.subscribe").size() >= wanted; }));
        } else {
          EXPECT_TRUE(co_await eventually([&] { return refusing->opens() > 2 * t.refusals; }));
        }
        EXPECT_FALSE(link->forwarding_refused());
        EXPECT_EQ(host->fallbacks, 0);
        // A link that has not fallen back would run on for good, so it is cancelled and closed
        // before the next case begins.
        link->cancel().cancel();
        link->close_all();
        EXPECT_TRUE(co_await eventually([&] { return ended->load(); }));
      }
    }
  });
  ::close(waiting);
  ::close(listener);
}

}  // namespace
}  // namespace korvane::mux::herdr::link
