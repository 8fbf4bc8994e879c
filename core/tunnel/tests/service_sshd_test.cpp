// The page's core calls: saved tunnels in a real vault, started over a
// real session to sshd.
#include "common/async/strand.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/tunnel/acks.h"
#include "core/tunnel/form.h"
#include "core/tunnel/service.h"
#include "core/tunnel/tests/tunnel_fixture.h"
#include "vault/records/host_rules.h"

namespace korvane::core::tunnel {
namespace {

using namespace testing;
using hostbook::testing::run;
using ssh::proto::testing::Sshd;
using K = rec::TunnelKind;

// Gives each test a vault with one saved host, a live session to sshd opened for that host, and an
// echo server as the target. Tests save and start tunnels through the service as the page would.
struct TunnelPage : hostbook::testing::BookFixture {
  std::unique_ptr<Sshd> sshd;
  std::shared_ptr<session::SessionService> sessions;
  // Declared after the sessions it works over, so it is destroyed before them.
  std::unique_ptr<TunnelService> service;
  RecordId session;
  rec::Host host;
  std::unique_ptr<EchoServer> echo;

  void SetUp() override {
    BookFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a book that may not be open.
    if (HasFatalFailure()) return;
    sshd = std::make_unique<Sshd>();
    KORVANE_REQUIRE_PEER(sshd->ok(), "OpenSSH sshd");
    auto ex = (*async::core_runtime())->executor();
    sessions = std::make_shared<session::SessionService>(session::executor_scheduler(ex),
                                                         session::testing::inline_dispatch(), pty::ShellSources{});
    service = std::make_unique<TunnelService>(sessions, ex);
    host = vault::records::hosts::new_host("box", 1);
    ASSERT_TRUE(run(book->save_host(host, std::nullopt, {}, 1)));
    session::RemoteRequest r;
    r.terminal.size = {80, 24, 9, 18};
    r.title = "sshd";
    // Ties the session to the saved host; session_of_host finds it by this id in the host connect
    // test.
    r.host = host.id;
    r.dial = session::testing::signed_in_dialer(sshd->port(), sshd->client_key(), sshd->server().known_hosts());
    // The session gets a strand of its own on the shared runtime. The test thread blocks on the
    // future, so the work has to run on the runtime's threads.
    auto opened = asio::co_spawn(async::make_strand(ex), sessions->open_session(std::move(r)), asio::use_future).get();
    ASSERT_TRUE(opened) << opened.error().key;
    session = opened->session;
    echo = std::make_unique<EchoServer>();
  }
  void TearDown() override {
    // Tunnels stop before the sessions that carry them. Both pointers are checked because gtest
    // calls TearDown even when SetUp returned early and left them null.
    if (service) service->runtime().stop_all();
    if (sessions) (void)sessions->shutdown({}, {});
  }

  // Only builds the record for the fixture's host; nothing is saved. A dynamic tunnel passes
  // nullopt, having no fixed target.
  rec::Tunnel tunnel(K kind, rec::Endpoint listen, std::optional<rec::Endpoint> target, std::string name = "t") {
    auto t = make_tunnel(kind, std::move(listen), std::move(target));
    t.host_id = host.id;
    t.name = std::move(name);
    return t;
  }
  // Stored as a new tunnel, without a start.
  rec::Tunnel stored(rec::Tunnel t) {
    // No earlier copy means the tunnel is new, and the empty last field means there is no running
    // instance to restart.
    auto r = run(service->save(*book, SaveRequest{t, std::nullopt, false, {}}));
    EXPECT_TRUE(r && std::holds_alternative<Saved>(*r));
    return t;
  }
  // The caller must keep the returned pointer, since dropping the last holder stops the tunnel.
  // Null means the start failed, with the failure already recorded.
  std::shared_ptr<RunningTunnel> started(const rec::Tunnel& t, bool acknowledged = false) {
    auto r = run(service->start(*book, session, t.id, acknowledged));
    EXPECT_TRUE(r) << (r ? "" : r.error().key);
    if (!r) return nullptr;
    // A successful call does not yet mean a running tunnel: the answer may also hold a
    // TunnelStartError, so the variant is looked at too.
    auto* running = std::get_if<std::shared_ptr<RunningTunnel>>(&*r);
    EXPECT_TRUE(running);
    return running ? *running : nullptr;
  }
};

TEST_F(TunnelPage, ListsSavedTunnelsByName) {
  stored(tunnel(K::local, tcp("127.0.0.1", 1), tcp("db", 2), "web"));
  stored(tunnel(K::dynamic, tcp("127.0.0.1", 3), std::nullopt, "api"));
  // Saved and then removed, so the list must show two of the three, with "api" ahead of "web"
  // although it was stored later.
  auto gone = stored(tunnel(K::local, tcp("127.0.0.1", 4), tcp("db", 2), "zzz"));
  ASSERT_TRUE(run(service->remove(*book, gone.id)));
  auto l = run(service->list(*book));
  ASSERT_TRUE(l);
  ASSERT_EQ(l->tunnels.size(), 2u);
  EXPECT_EQ(l->tunnels[0].name, "api");
  EXPECT_EQ(l->tunnels[1].name, "web");
  EXPECT_EQ(l->device_id, device);
}

TEST_F(TunnelPage, SaveRefusesOverAChangeMadeElsewhere) {
  auto t = stored(tunnel(K::local, tcp("127.0.0.1", 1), tcp("db", 2)));
  auto edited = t;
  edited.name = "mine";
  // The editor opened an older copy than the vault holds now.
  auto older = t;
  older.name = "what I saw";
  auto r = run(service->save(*book, SaveRequest{edited, older, false, {}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "core.already_exists");
  // A "new" tunnel whose id is taken: the same.
  auto again = run(service->save(*book, SaveRequest{edited, std::nullopt, false, {}}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().key, "core.already_exists");
  // With the copy that the vault really holds, the same edit goes through. This also shows that
  // the two refused saves changed nothing.
  auto ok = run(service->save(*book, SaveRequest{edited, t, false, {}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<Saved>(*ok).stored.name, "mine");
}

TEST_F(TunnelPage, ListenerBeyondLoopbackIsConfirmedOncePerEndpoint) {
  const int port = testsupport::free_port();
  auto t = stored(tunnel(K::local, tcp("0.0.0.0", port), tcp("127.0.0.1", echo->port())));
  auto asked = run(service->start(*book, session, t.id, false));
  ASSERT_TRUE(asked);
  // The question comes back as a value in a successful result, not as a failed call.
  ASSERT_TRUE(std::holds_alternative<TunnelStartError>(*asked));
  EXPECT_EQ(std::get<TunnelStartError>(*asked), TunnelStartError::of(StartErrorKind::needs_acknowledgement));
  EXPECT_FALSE(testsupport::port_accepts(port));

  auto running = started(t, true);
  ASSERT_TRUE(running);
  EXPECT_EQ(round_trip(connect_tcp(port), "exposed"), "exposed");
  // The answer is kept in a file in the vault directory under the tunnel's id together with its
  // listen endpoint, not under the id alone.
  EXPECT_EQ(read_acks(testsupport::read_file(book->vault_dir() / std::string(kAcksFile))),
            (std::vector<Acknowledgement>{{t.id, t.listen}}));
  running.reset();  // its last holder lets go: stopped
  // The port must be free before the start below, which listens on the same one and would
  // otherwise find it in use.
  EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(port); }));
  // Answered once: the next start asks nothing.
  EXPECT_TRUE(started(t, false));
}

TEST_F(TunnelPage, AStartWhoseAnswerIsDroppedStopsListening) {
  const int port = testsupport::free_port();
  auto t = stored(tunnel(K::local, tcp("127.0.0.1", port), tcp("127.0.0.1", echo->port())));
  {
    auto r = run(service->start(*book, session, t.id, false));
    ASSERT_TRUE(r);
    // The result r is the only holder of the tunnel, so it listens until this block ends.
    EXPECT_TRUE(testsupport::port_accepts(port));
  }
  // Closing the listener happens on the runtime after the handle is dropped, hence the wait.
  EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(port); }));
  EXPECT_TRUE(service->runtime().running().empty());
}

TEST_F(TunnelPage, DeleteStopsTheRunningTunnel) {
  const int port = testsupport::free_port();
  auto t = stored(tunnel(K::local, tcp("127.0.0.1", port), tcp("127.0.0.1", echo->port())));
  // Held to the end of the test, so it is the removal that stops the tunnel and not a dropped
  // handle.
  auto running = started(t);
  ASSERT_TRUE(running);
  auto events = running->status();
  ASSERT_TRUE(run(service->remove(*book, t.id)));
  // Checked without a wait: the tunnel has already ended when remove returns, while its port may
  // take a moment longer to close.
  EXPECT_TRUE(events.current().ended);
  EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(port); }));
  EXPECT_TRUE(run(service->list(*book))->tunnels.empty());
}

TEST_F(TunnelPage, SaveRestartsOverTheRunningTunnelsSession) {
  const int first = testsupport::free_port(), second = testsupport::free_port();
  auto t = stored(tunnel(K::local, tcp("127.0.0.1", first), tcp("127.0.0.1", echo->port())));
  auto running = started(t);
  ASSERT_TRUE(running);

  // The new port is taken: refused, nothing stored, the old one goes on.
  {
    // Holds a port of its own until the block ends, so the edited tunnel cannot listen there.
    EchoServer squatter;
    auto taken = t;
    taken.listen = tcp("127.0.0.1", squatter.port());
    // Passing the running instance asks for a restart with the edited settings, over the session
    // that instance uses.
    auto r = run(service->save(*book, SaveRequest{taken, t, false, running}));
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<TunnelStartError>(*r));
    EXPECT_EQ(std::get<TunnelStartError>(*r).kind, std::uint16_t(StartErrorKind::port_in_use));
    // The vault still has the old record: a failed restart must not leave settings stored that do
    // not work.
    EXPECT_EQ(run(service->list(*book))->tunnels.at(0), t);
    EXPECT_EQ(round_trip(connect_tcp(first), "still"), "still");
  }

  auto moved = t;
  moved.listen = tcp("127.0.0.1", second);
  auto r = run(service->save(*book, SaveRequest{moved, t, false, running}));
  ASSERT_TRUE(r);
  auto& saved = std::get<Saved>(*r);
  // The new instance's handle lives in r, so r has to outlive the round trip below.
  ASSERT_TRUE(saved.started);
  EXPECT_FALSE(saved.after);
  EXPECT_EQ(round_trip(connect_tcp(second), "moved"), "moved");
  EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(first); }));
  // The test still holds the old handle, so the save itself ended the old instance.
  EXPECT_TRUE(running->snapshot().ended());
  EXPECT_EQ(run(service->list(*book))->tunnels.at(0), moved);
  // The runtime holds the new instance under the tunnel's id.
  auto taken = service->runtime().take(t.id);
  ASSERT_TRUE(taken);
  // The listen endpoint tells the two instances apart, as both go by the same tunnel id.
  EXPECT_EQ(taken->tunnel().listen, moved.listen);
}

// A session of the host comes up: the page plans from the saved list and
// this device, then starts each planned tunnel over the host's session.
TEST_F(TunnelPage, HostConnectStartsQueuedAndAutomaticTunnels) {
  const int a = testsupport::free_port(), b = testsupport::free_port(), c = testsupport::free_port();
  auto automatic = tunnel(K::local, tcp("127.0.0.1", a), tcp("127.0.0.1", echo->port()), "auto");
  automatic.autostart = rec::TunnelAutostart::on_host_connect;
  // Starting on host connect is limited to the devices in this set, so this device must be in it.
  automatic.autostart_device_ids = rec::RecordSet{{device, true}};
  auto queued_off = tunnel(K::local, tcp("127.0.0.1", b), tcp("127.0.0.1", echo->port()), "queued");
  // Switched off, yet it is started below because its id is in the queue.
  queued_off.enabled = false;
  auto left = tunnel(K::local, tcp("127.0.0.1", c), tcp("127.0.0.1", echo->port()), "left alone");
  stored(automatic);
  stored(queued_off);
  stored(left);
  // Queued but absent from the saved list, like a tunnel deleted while it waited.
  const RecordId vanished = RecordId::make();
  auto listed = run(service->list(*book));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->device_id, device);
  auto plan = form::tunnels_to_start(listed->tunnels, host.id, {}, {queued_off.id, vanished}, listed->device_id);
  // The automatic tunnel comes first, then the queued one. The vanished id lands in dropped, and
  // the third saved tunnel, neither automatic nor queued, in neither list.
  EXPECT_EQ(plan.start, (std::vector<RecordId>{automatic.id, queued_off.id}));
  EXPECT_EQ(plan.dropped, std::vector<RecordId>{vanished});
  const auto over = service->session_of_host(host.id);
  ASSERT_EQ(over, session);
  EXPECT_EQ(service->session_of_host(RecordId::make()), std::nullopt);
  std::vector<StartOutcome> started;  // the page holds each handle: dropping one stops its tunnel
  for (const auto& id : plan.start) {
    auto r = run(service->start(*book, *over, id, false));
    ASSERT_TRUE(r && std::holds_alternative<std::shared_ptr<RunningTunnel>>(*r));
    started.push_back(std::move(*r));
  }
  EXPECT_EQ(round_trip(connect_tcp(a), "a"), "a");
  EXPECT_EQ(round_trip(connect_tcp(b), "b"), "b");
  EXPECT_FALSE(testsupport::port_accepts(c));
}

}  // namespace
}  // namespace korvane::core::tunnel
