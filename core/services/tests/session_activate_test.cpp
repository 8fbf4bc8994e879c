// A host's tmux session brought to the front: the attach that shows it
// already, or the host looked at again first; real sshd 9.2 and tmux 3.3a.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "core/mux/agent_service.h"
#include "core/mux/hub.h"
#include "core/services/mux_transport.h"
#include "core/services/session_activate.h"
#include "core/services/tests/manager_fixture.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/core_mux/audit_file.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"

namespace korvane::core::services {
namespace {

using session::SessionService;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;
using testsupport::TmuxServer;

// Turns a result into one string, "ok" or the error's key, so a single comparison covers success
// and failure and a mismatch prints the key that came instead.
template <class T>
std::string why(const Result<T>& r) {
  return r ? std::string("ok") : r.error().key;
}

using services::fixture::manager;

// Host and key stay unset here. activate() gets the key and the session as arguments of its own,
// while a direct attach_tmux() has to fill both into the request first.
TmuxAttachRequest request_for(const TmuxServer& server) {
  TmuxAttachRequest r;
  r.socket = server.socket_path().string();
  r.cols = 100;
  r.rows = 30;
  r.start.tmux_path = "/usr/bin/tmux";
  return r;
}

// Builds the key from what tmux itself reports, so it names exactly this session: a creation time
// of 1700000000 and the id $0 on the socket /tmp/s give "tmux:1700000000:$0@/tmp/s". The line end
// is stripped first, as it would otherwise land between the id and the "@".
std::string key_of(const TmuxServer& server) {
  // Neither a creation time nor a session id contains a space, so the first space in the output
  // separates the two.
  auto line = server.tmux({"display", "-p", "-t", server.session(), "#{session_created} #{session_id}"}).output;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const auto sp = line.find(' ');
  return "tmux:" + line.substr(0, sp) + ":" + line.substr(sp + 1) + "@" + server.socket_path().string();
}

// The refusals come before any remote work: none of these sessions has a connection.
TEST(SessionActivate, WhatCannotBeActivatedIsRefusedBeforeAnythingRuns) {
  testsupport::TempDir dir;
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    // Checks inside these bodies are EXPECT_*, because a failing ASSERT_* executes a plain return,
    // which a coroutine cannot contain.
    SessionService service(session::executor_scheduler(io.get_executor()), session::testing::inline_dispatch(),
                           pty::ShellSources{});
    auto agents = manager(io, dir);
    auto hub = std::make_shared<multiplexer::MuxHub>();
    multiplexer::MuxHub::start(hub, agents, "en");
    const HubParts parts{hub, service.registry(), agents, io.get_executor()};
    // Put straight into the registry with a host id and no dial, so the session names a host that
    // nothing is connected to. The second one lacks even the host.
    auto of_host = *service.registry()->create({.host = RecordId::make()}, session::Instant(0));
    auto hostless = *service.registry()->create({}, session::Instant(0));
    Cancel fired;
    fired.cancel();
    // One refusal per row. The session, the hub parts and the cancel token vary along with the
    // key, so that each row reaches the check it is named after.
    struct Case {
      const char* what;
      std::optional<std::string> key;
      std::shared_ptr<session::Session> session;
      HubParts parts;
      std::optional<Cancel> cancel;
      std::string error;
    };
    // This hub is never passed to MuxHub::start, so it has no manager. Everything else equals
    // `parts`, which leaves the manager as the one difference.
    const HubParts unmanaged{std::make_shared<multiplexer::MuxHub>(), service.registry(), agents, io.get_executor()};
    const Case cases[] = {
        {"a four-byte key", "tmux", of_host, parts, std::nullopt, "core.invalid_input"},
        {"a herdr key", "herdr:x", of_host, parts, std::nullopt, "core.invalid_input"},
        {"\"tmux:\" passes, the session has no host", "tmux:", hostless, parts, std::nullopt, "core.unsupported"},
        {"no host, no key", std::nullopt, hostless, parts, std::nullopt, "core.unsupported"},
        {"a hub without its manager", "tmux:1:$0@/tmp/s", of_host, unmanaged, std::nullopt, "core.vault_locked"},
        {"a token fired already", "tmux:1:$0@/tmp/s", of_host, parts, fired, "core.cancelled"},
        {"no hub", "tmux:1:$0@/tmp/s", of_host, HubParts{nullptr, service.registry(), agents, io.get_executor()},
         std::nullopt, "core.cancelled"},
        // Nothing shows it and the host cannot be looked at: no attach is tried.
        {"the host not connected", "tmux:1:$0@/tmp/s", of_host, parts, std::nullopt, "mux.connection_lost"},
    };
    for (const auto& c : cases) {
      // An empty attach request is enough: each row is expected to end before a socket, a size or
      // a tmux path would be used.
      auto activating = activate(c.parts, c.key, c.session, TmuxAttachRequest{}, session::testing::inline_dispatch(),
                                 c.cancel);
      auto r = co_await std::move(activating);
      EXPECT_EQ(why(r), c.error) << c.what;
    }
    // The manager and the service are stopped inside the coroutine, while the io context they were
    // built on is still running.
    agents->stop();
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

// The same activation, with the same key, session and request, is made twice. Only the attach made
// in between can account for the first being refused and the second succeeding.
TEST(SessionActivate, AShownSessionComesForwardAndOneTheHostDoesNotListIsNotAttached) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  testsupport::TmuxOptions opts;
  // tmux drops a session once its last program exits; a shell waiting for input keeps this one
  // there for the whole test.
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  const auto key = key_of(server);
  const RecordId host = RecordId::make();
  testsupport::TempDir dir;
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(session::executor_scheduler(io.get_executor()), session::testing::inline_dispatch(),
                           pty::ShellSources{});
    session::RemoteRequest rr;
    rr.host = host;
    rr.terminal.size = {100, 30, 9, 17};
    rr.dial = session::testing::signed_in_dialer(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
    auto opened = co_await service.open_session(std::move(rr));
    EXPECT_TRUE(opened) << sshd.log();
    // The registry lookup below needs the opened session's id, so a failed open ends the body
    // here.
    if (!opened) co_return;
    auto carrier = service.registry()->find(opened->session);
    auto agents = manager(io, dir);
    auto hub = std::make_shared<multiplexer::MuxHub>();
    multiplexer::MuxHub::start(hub, agents, "en");
    const HubParts parts{hub, service.registry(), agents, io.get_executor()};
    // Waited for before the first activation, so the manager has been given the host's connection
    // by then. A host it was never told about gives "mux.connection_lost" in the test above, not
    // the "core.not_found" expected next.
    auto connecting = agents->host_connected(host.to_string(), "far", connection_of(*carrier));
    (void)co_await std::move(connecting);

    // The session is on a socket the host's look does not list: refused, no client at tmux.
    auto refusing = activate(parts, key, carrier, request_for(server), session::testing::inline_dispatch());
    auto refused = co_await std::move(refusing);
    EXPECT_EQ(why(refused), "core.not_found");
    EXPECT_EQ(server.tmux({"list-clients"}).output, "");

    // Attached (as the chooser does) and shown: the activation finds that
    // attach and starts no second client.
    auto req = request_for(server);
    // Host and key must be the ones the later activation uses, through its session and its key
    // argument; otherwise that activation would have no matching attach to find.
    req.host = host;
    req.key = key;
    auto attaching = attach_tmux(parts, std::move(req), session::testing::inline_dispatch());
    auto attached = co_await std::move(attaching);
    EXPECT_TRUE(attached) << (attached ? "" : attached.error().key);
    if (!attached) co_return;
    auto activating = activate(parts, key, carrier, request_for(server), session::testing::inline_dispatch());
    auto shown = co_await std::move(activating);
    EXPECT_EQ(why(shown), "ok");
    if (shown) {
      EXPECT_EQ(shown->key, key);
      // The equal hub session shows that this is the attach made above, and the empty `attached`
      // that the activation made none of its own.
      EXPECT_EQ(shown->hub_session, attached->hub_session);
      EXPECT_FALSE(shown->attached);
    }
    // tmux prints one process id per client and line, so counting line ends counts clients:
    // "123\n" is one, "123\n124\n" would be two.
    const auto clients = server.tmux({"list-clients", "-F", "#{client_pid}"}).output;
    EXPECT_EQ(std::count(clients.begin(), clients.end(), '\n'), 1) << clients;
    // The tmux client is ended through the first result, which still holds it, and before the
    // manager and the service go down.
    auto ending = attached->tmux->end();
    co_await std::move(ending);
    agents->stop();
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

}  // namespace
}  // namespace korvane::core::services
