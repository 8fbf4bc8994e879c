// A host's tmux session attached through the hub, and the pane links and
// session access the hub hands around: real sshd 9.2 and tmux 3.3a, a second
// tmux client driving the far side.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "core/services/mux_transport.h"
#include "core/services/tests/manager_fixture.h"
#include "core/mux/agent_service.h"
#include "core/mux/hub.h"
#include "core/services/hub_attach.h"
#include "core/services/pane_links.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::services {
namespace {

using namespace std::chrono_literals;
using session::OpenedTerminal;
using session::SessionService;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;
using testsupport::TmuxServer;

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

template <class T>
std::string why(const T& r) {
  if constexpr (requires { r.error().key; }) return r ? std::string() : r.error().key;
  else return r ? std::string() : r.error().display();
}

const RecordId kHost = RecordId::make();

// A connected session of `host` on sshd.
asio::awaitable<std::optional<OpenedTerminal>> open_on(SessionService& service, Sshd& sshd, RecordId host,
                                                       std::string title) {
  session::RemoteRequest r;
  r.host = host;
  r.terminal.size = {100, 30, 9, 17};
  r.title = std::move(title);
  r.dial = session::testing::signed_in_dialer(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
  auto opened = co_await service.open_session(std::move(r));
  EXPECT_TRUE(opened) << why(opened) << sshd.log();
  if (!opened) co_return std::nullopt;
  co_return *opened;
}

using Body = std::function<asio::awaitable<void>(asio::io_context&, SessionService&)>;
void with_service(const Body& body) {
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(session::executor_scheduler(io.get_executor()), session::testing::inline_dispatch(),
                           pty::ShellSources{});
    co_await body(io, service);
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

TmuxAttachRequest request_for(const TmuxServer& server, std::optional<std::string> key) {
  TmuxAttachRequest r;
  r.host = kHost;
  r.key = std::move(key);
  r.socket = server.socket_path().string();
  r.cols = 100;
  r.rows = 30;
  r.start.tmux_path = "/usr/bin/tmux";
  return r;
}

std::string key_of(const TmuxServer& server, const std::string& session) {
  const auto line = server.tmux({"display", "-p", "-t", session, "#{session_created} #{session_id}"}).output;
  const auto sp = line.find(' ');
  auto id = line.substr(sp + 1);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return "tmux:" + line.substr(0, sp) + ":" + id + "@" + server.socket_path().string();
}

// A tmux server whose panes run a plain shell.
testsupport::TmuxOptions plain_shell() {
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  return opts;
}

#define REQUIRE_PEERS(sshd)                              \
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux"); \
  KORVANE_REQUIRE_PEER((sshd).ok(), "sshd: " + (sshd).log())

TEST(HubAttach, TheHostsNewestSessionCarriesTheLinkWhosePaneLinkDrivesTheBoundPane) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  TmuxServer server(plain_shell());
  const auto key = key_of(server, server.session());
  with_service([&](asio::io_context& io, SessionService& service) -> asio::awaitable<void> {
    auto older = co_await open_on(service, sshd, kHost, "older");
    auto newer = co_await open_on(service, sshd, kHost, "newer");
    auto elsewhere = co_await open_on(service, sshd, RecordId::make(), "another host");
    if (!older || !newer || !elsewhere) co_return;
    auto hub = std::make_shared<multiplexer::MuxHub>();
    std::vector<std::pair<std::string, multiplexer::PaneBinding>> forwarded;
    hub->set_forwarding([&](const std::string& id, const std::optional<multiplexer::PaneBinding>& b) {
      if (b) forwarded.emplace_back(id, *b);
    });
    HubParts parts{hub, service.registry(), {}, io.get_executor()};

    // No session named by the caller: the host's newest open one carries it.
    auto attaching = attach_tmux(parts, request_for(server, key), session::testing::inline_dispatch());
    auto attached = co_await std::move(attaching);
    EXPECT_TRUE(attached) << why(attached);
    if (!attached) co_return;
    EXPECT_EQ(attached->session->id(), newer->session);
    EXPECT_EQ(attached->key, key);
    const auto sid = attached->hub_session;

    // In the hub: the link by key, shown by that session, bound to the pane in front.
    auto link = hub->find_tmux_target(key);
    EXPECT_TRUE(link) << why(link);
    if (!link) co_return;
    EXPECT_EQ((*link)->current_session()->id_text(), sid);
    // An activation by the key brings that very session forward.
    auto target = hub->resolve_target(key, std::nullopt, {});
    EXPECT_TRUE(target && (*target)->id_text() == sid);
    EXPECT_EQ((*link)->place(), server.socket_path().string());
    EXPECT_EQ(hub->binding(sid), (multiplexer::PaneBinding{key, "%0", false}));
    EXPECT_EQ(forwarded.size(), 1u);
    if (!forwarded.empty()) EXPECT_EQ(forwarded[0].first, sid);
    auto pl = (*link)->pane_link();
    EXPECT_TRUE(pl);
    if (!pl) co_return;
    EXPECT_EQ(pl->label(), server.session() + ":0.0");
    EXPECT_TRUE(pl->layout() && pl->layout()->windows.size() == 1);
    EXPECT_EQ(pl->identity(), key + " %0");

    // Input, a paste and a repeated key reach the pane at the server.
    auto typing = pl->send_input("echo linked-$((6*7))\r");
    EXPECT_TRUE(co_await std::move(typing));
    EXPECT_TRUE(co_await eventually([&] { return server.capture_pane().find("linked-42") != std::string::npos; }))
        << server.capture_pane();
    auto pasting = pl->paste("echo pasted-$((2*3))");
    EXPECT_TRUE(co_await std::move(pasting));
    auto repeating = pl->send_repeated("Enter", 2);
    EXPECT_TRUE(co_await std::move(repeating));
    EXPECT_TRUE(co_await eventually([&] { return server.capture_pane().find("pasted-6") != std::string::npos; }))
        << server.capture_pane();
    auto refusing = pl->send_repeated("", 1);
    EXPECT_EQ(co_await std::move(refusing), mux::invalid_input());

    // A command made a window; the pane's window takes the size asked for.
    auto making = pl->command(mux::tmux::encode::NewWindow{});
    EXPECT_TRUE(co_await std::move(making));
    EXPECT_TRUE(co_await eventually([&] { return attached->tmux->layout_snapshot().windows.size() == 2; }));
    // Sizes outside 1..1000 columns and 1..500 rows are refused; the bounds themselves are taken.
    struct Size {
      std::uint16_t cols, rows;
      bool taken;
    };
    for (const auto& s : {Size{0, 20, false}, Size{1001, 20, false}, Size{70, 0, false}, Size{70, 501, false},
                          Size{1000, 500, true}}) {
      auto asking = pl->resize(s.cols, s.rows);
      auto r = co_await std::move(asking);
      EXPECT_EQ(bool(r), s.taken) << s.cols << "x" << s.rows;
      if (!s.taken) EXPECT_EQ(r, mux::invalid_input());
    }
    auto sizing = pl->resize(70, 20);
    EXPECT_TRUE(co_await std::move(sizing));
    EXPECT_TRUE(co_await eventually([&] {
      return server.tmux({"display", "-p", "-t", "%0", "#{window_width}x#{window_height}"}).output == "70x20\n";
    })) << server.tmux({"display", "-p", "-t", "%0", "#{window_width}x#{window_height}"}).output;

    // The bound pane's window goes: the session is bound again to a pane it
    // still shows, and its pane link follows.
    EXPECT_EQ(server.tmux({"kill-pane", "-t", "%0"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return hub->binding(sid) && hub->binding(sid)->pane != "%0"; }));
    const auto rebound = hub->binding(sid) ? hub->binding(sid)->pane : std::string();
    EXPECT_TRUE(co_await eventually([&] {
      auto now = (*link)->pane_link();
      return now && now->identity() == key + " " + rebound;
    }));
    EXPECT_EQ(forwarded.size(), 2u);
    pl = (*link)->pane_link();

    // A pane the session shows is there at once; one it never shows, not within the limit.
    auto shown = wait_named_pane(attached->tmux, rebound);
    EXPECT_TRUE(co_await std::move(shown));
    auto never = wait_named_pane(attached->tmux, "%99", 300ms);
    EXPECT_FALSE(co_await std::move(never));

    // Its release ends the session's use of tmux: the link leaves the hub, and
    // input after it reaches nothing.
    link->reset();
    auto releasing = pl->release();
    EXPECT_TRUE(co_await std::move(releasing));
    EXPECT_TRUE(co_await eventually([&] { return !hub->find_tmux_target(key); }));
    EXPECT_FALSE(hub->binding(sid));
    auto late = pl->send_input("echo late\r");
    EXPECT_EQ(co_await std::move(late), mux::mux_fail(mux::MuxError::Kind::session_gone));
    // Over: a wait for a pane ends at once, although the limit is far off.
    const auto before = std::chrono::steady_clock::now();
    auto after_end = wait_named_pane(attached->tmux, rebound, 60s);
    EXPECT_FALSE(co_await std::move(after_end));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_TRUE(co_await eventually([&] { return server.tmux({"list-clients"}).output.empty(); }));
  });
}

// What the attached session's client reports of a pane's program reaches the
// manager's facts of that pane as it changes, not only with the host's next
// listing (the host was never listed here).
TEST(HubAttach, APanesCommandReachesTheManagerWhileTheSessionIsAttached) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  TmuxServer server(plain_shell());
  const auto key = key_of(server, server.session());
  testsupport::TempDir dir;
  with_service([&](asio::io_context& io, SessionService& service) -> asio::awaitable<void> {
    auto opened = co_await open_on(service, sshd, kHost, "shell");
    if (!opened) co_return;
    auto agents = services::fixture::manager(io, dir);
    auto hub = std::make_shared<multiplexer::MuxHub>();
    HubParts parts{hub, service.registry(), agents, io.get_executor()};
    auto attaching = attach_tmux(parts, request_for(server, key), session::testing::inline_dispatch());
    auto attached = co_await std::move(attaching);
    EXPECT_TRUE(attached) << why(attached);
    if (!attached) co_return;
    auto command = [&] {
      auto f = agents->state().pane_facts(key, "%0");
      return f ? f->current_command.value_or("(none)") : std::string("(no facts)");
    };
    EXPECT_TRUE(co_await eventually([&] { return command() == "sh"; })) << command();
    // A program started in the pane at the server.
    EXPECT_EQ(server.tmux({"send-keys", "-t", server.session(), "exec sleep 300", "Enter"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return command() == "sleep"; })) << command();
    auto ending = attached->tmux->end();
    co_await std::move(ending);
    agents->stop();
  });
}

// The manager decides per attach whether control mode is for the host: the
// device's setting off, or a tmux older than 3.2 found on the host, gives the
// session in an ordinary terminal (no control client at the server); the
// setting on and a newer tmux, control mode.
TEST(HubAttach, WhereControlModeIsNotForTheHostTheSessionShowsInAnOrdinaryTerminal) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  TmuxServer server(plain_shell());
  const auto key = key_of(server, server.session());
  testsupport::TempDir dir;
  with_service([&](asio::io_context& io, SessionService& service) -> asio::awaitable<void> {
    auto opened = co_await open_on(service, sshd, kHost, "shell");
    if (!opened) co_return;
    struct Case {
      const char* what;
      bool setting;
      std::optional<std::string> found;   // the host's tmux as discovery found it
      std::optional<std::string> listed;  // as the session choice's listing told, before
      bool control;
    };
    const Case cases[] = {{"setting off", false, "3.3a", std::nullopt, false},
                          {"tmux 3.1 on the host", true, "3.1", std::nullopt, false},
                          {"3.1 listed before any discovery", true, std::nullopt, "3.1", false},
                          {"the discovery after the listing", true, "3.3a", "3.1", true},
                          {"setting on, tmux 3.3a", true, "3.3a", std::nullopt, true},
                          {"nothing found yet", true, std::nullopt, std::nullopt, true}};
    for (const auto& c : cases) {
      multiplexer::AgentServiceOptions o;
      o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
      o.device_id = RecordId::make().to_string();
      o.transport = services::mux_transport;
      o.local_file.load = []() -> asio::awaitable<Result<std::optional<multiplexer::LocalStateFile::Bytes>>> {
        co_return std::nullopt;
      };
      o.local_file.save = [](multiplexer::LocalStateFile::Bytes) -> asio::awaitable<Result<void>> {
        co_return Result<void>{};
      };
      int asked = 0;
      o.control_mode = [&asked, on = c.setting]() -> asio::awaitable<bool> {
        ++asked;
        co_return on;
      };
      auto agents = multiplexer::AgentService::start(io.get_executor(), o);
      if (c.listed) agents->note_tmux_version(kHost.to_string(), *c.listed);
      if (c.found) {
        mux::MuxDiscovery d;
        d.host_id = kHost.to_string();
        d.tmux = mux::TmuxFound{"/usr/bin/tmux", *c.found, *c.found, std::nullopt};
        (void)agents->state().connect_host(kHost.to_string(), "box");
        agents->state().store_discovery(kHost.to_string(), d);
      }
      auto hub = std::make_shared<multiplexer::MuxHub>();
      HubParts parts{hub, service.registry(), agents, io.get_executor()};
      auto attaching = attach_tmux(parts, request_for(server, key), session::testing::inline_dispatch());
      auto attached = co_await std::move(attaching);
      EXPECT_TRUE(attached) << c.what << " " << why(attached);
      EXPECT_EQ(asked, 1) << c.what;
      if (attached) {
        const auto clients = [&] {
          return server.tmux({"list-clients", "-t", server.session(), "-F", "#{client_control_mode}"}).output;
        };
        EXPECT_TRUE(co_await eventually([&] { return clients() == (c.control ? "1\n" : "0\n"); }))
            << c.what << " " << clients();
        EXPECT_EQ(attached->tmux->phase().get().value,
                  c.control ? session::SessionPhase::open : session::SessionPhase::plain)
            << c.what;
        EXPECT_EQ(bool(attached->tmux->fallback_terminal()), !c.control) << c.what;
        EXPECT_EQ(attached->tmux->panes().empty(), !c.control) << c.what;
        // The ordinary attach tells no own client but is the host's last choice.
        if (!c.control)
          EXPECT_TRUE(co_await eventually([&] { return agents->last_attached_key(kHost.to_string()) == key; }))
              << c.what;
        auto ending = attached->tmux->end();
        co_await std::move(ending);
        (void)server.tmux({"detach-client", "-s", server.session()});
        EXPECT_TRUE(co_await eventually([&] { return clients().empty(); })) << c.what << " " << clients();
      }
      agents->stop();
    }
  });
}

TEST(HubAttach, ANewSessionWhenNoneIsNamedAndRefusalsLeaveNothingInTheHub) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  TmuxServer server(plain_shell());
  with_service([&](asio::io_context& io, SessionService& service) -> asio::awaitable<void> {
    auto shell = co_await open_on(service, sshd, kHost, "shell");
    if (!shell) co_return;
    auto hub = std::make_shared<multiplexer::MuxHub>();
    HubParts parts{hub, service.registry(), {}, io.get_executor()};

    // Refused before anything runs at the server.
    struct Case {
      std::string name;
      HubParts parts;
      TmuxAttachRequest request;
      ErrorCode want;
    };
    auto no_host = request_for(server, std::nullopt);
    no_host.host = RecordId::make();
    auto bad_key = request_for(server, std::string("tmux:nonsense"));
    const Case cases[] = {
        {"the core going away", HubParts{hub, {}, {}, io.get_executor()}, request_for(server, std::nullopt),
         ErrorCode::cancelled},
        {"no open session of the host", parts, no_host, ErrorCode::unsupported},
        {"a key that names no session", parts, bad_key, ErrorCode::invalid_input},
    };
    for (const auto& c : cases) {
      auto attaching = attach_tmux(c.parts, c.request, session::testing::inline_dispatch());
      auto r = co_await std::move(attaching);
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().code, c.want) << c.name << " " << r.error().key;
      }
    }
    EXPECT_EQ(server.tmux({"list-sessions", "-F", "#{session_name}"}).output, server.session() + "\n");

    // No session named: tmux makes one on the socket, and a size of 0 is 1;
    // its client comes up under the made session's key.
    auto request = request_for(server, std::nullopt);
    request.cols = 0;
    request.rows = 0;
    auto heard = std::make_shared<std::vector<std::string>>();
    request.client_up = [heard](const std::string& key, mux::OwnClient client) {
      heard->push_back(key + " " + std::to_string(client.pid != 0));
    };
    auto attaching = attach_tmux(parts, std::move(request), session::testing::inline_dispatch());
    auto attached = co_await std::move(attaching);
    EXPECT_TRUE(attached) << why(attached);
    if (!attached) co_return;
    const auto made = attached->tmux->layout_snapshot().session_name;
    EXPECT_FALSE(made.empty());
    EXPECT_NE(made, server.session());
    EXPECT_EQ(attached->key, key_of(server, made));
    EXPECT_EQ(*heard, std::vector<std::string>{attached->key + " 1"});
    EXPECT_TRUE(hub->find_tmux_target(attached->key));
    const std::vector<std::string> size = {"display", "-p", "-t", made, "#{window_width}x#{window_height}"};
    EXPECT_TRUE(co_await eventually([&] { return server.tmux(size).output == "1x1\n"; }, 10s))
        << server.tmux(size).output << server.tmux({"list-clients", "-F", "#{client_width}x#{client_height} #{client_control_mode}"}).output;

    // A second tmux session over the same connection is a session of its own
    // for the hub: its own link, shown by it, and its own binding.
    auto again = attach_tmux(parts, request_for(server, key_of(server, server.session())),
                             session::testing::inline_dispatch());
    auto second = co_await std::move(again);
    EXPECT_TRUE(second) << why(second);
    if (!second) co_return;
    EXPECT_EQ(second->session, attached->session);
    EXPECT_NE(second->hub_session, attached->hub_session);
    for (const auto* a : {&*attached, &*second}) {
      auto link = hub->find_tmux_target(a->key);
      EXPECT_TRUE(link && (*link)->current_session()->id_text() == a->hub_session) << a->key;
      auto b = hub->binding(a->hub_session);
      EXPECT_TRUE(b && b->link_key == a->key) << a->key;
    }

    // The same session attached once more: the end of the earlier attach
    // leaves the later one's link and binding in the hub.
    auto once_more = attach_tmux(parts, request_for(server, second->key), session::testing::inline_dispatch());
    auto third = co_await std::move(once_more);
    EXPECT_TRUE(third) << why(third);
    if (!third) co_return;
    auto ending_second = second->tmux->end();
    co_await std::move(ending_second);
    EXPECT_TRUE(co_await eventually([&] { return !hub->binding(second->hub_session); }));
    auto still = hub->find_tmux_target(third->key);
    EXPECT_TRUE(still && (*still)->current_session()->id_text() == third->hub_session) << why(still);
    EXPECT_TRUE(hub->binding(third->hub_session));
    for (const auto* a : {&*attached, &*third}) {
      auto ending = a->tmux->end();
      co_await std::move(ending);
    }
  });
}

TEST(PaneLinks, ASessionsOwnTerminalAndTheSessionAccessTypeIntoItsShell) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "sshd: " + sshd.log());
  with_service([&](asio::io_context&, SessionService& service) -> asio::awaitable<void> {
    auto shell = co_await open_on(service, sshd, kHost, "far shell");
    if (!shell) co_return;
    auto session = service.registry()->find(shell->session);
    auto screen_has = [&](const std::string& text) {
      return eventually([&, text] { return session::testing::screen(*shell->link).find(text) != std::string::npos; });
    };

    RegistryAccess access(service.registry());
    const auto sid = shell->session.to_string();
    EXPECT_EQ(access.session_text(sid), "far shell");
    EXPECT_EQ(access.session_byte(sid), multiplexer::SessionAccess::kShown);
    auto writing = access.write_to_terminal(shell->session, "echo access-$((4*5))\r");
    EXPECT_TRUE(co_await std::move(writing));
    EXPECT_TRUE(co_await screen_has("access-20")) << session::testing::screen(*shell->link);
    // An id of no session (or no canonical version 7 one) reaches nothing.
    for (const auto& other : {RecordId::make(), RecordId()}) {
      auto missing = access.write_to_terminal(other, "echo never\r");
      EXPECT_EQ(co_await std::move(missing), mux::mux_fail(mux::MuxError::Kind::session_gone)) << other.to_string();
      EXPECT_EQ(access.session_byte(other.to_string()), multiplexer::SessionAccess::kNoSession);
      EXPECT_FALSE(access.session_text(other.to_string()));
    }

    TerminalPaneLink link("far shell", session, shell->attachment);
    EXPECT_EQ(link.label(), "far shell");
    EXPECT_EQ(link.identity(), shell->attachment.to_string());
    EXPECT_FALSE(link.layout());
    auto typing = link.send_input("echo typed-$((5*5))\r");
    EXPECT_TRUE(co_await std::move(typing));
    EXPECT_TRUE(co_await screen_has("typed-25"));
    auto pasting = link.paste("echo pasted-$((3*3))");
    EXPECT_TRUE(co_await std::move(pasting));
    auto enter = link.send_input("\r");
    EXPECT_TRUE(co_await std::move(enter));
    EXPECT_TRUE(co_await screen_has("pasted-9"));
    auto commanding = link.command(mux::tmux::encode::NewWindow{});
    EXPECT_EQ(co_await std::move(commanding), mux::mux_fail(mux::MuxError::Kind::unsupported_host));
    auto sizing = link.resize(10, 10);
    EXPECT_TRUE(co_await std::move(sizing));

    // Released, the terminal leaves the session and takes no more input.
    auto releasing = link.release();
    EXPECT_TRUE(co_await std::move(releasing));
    EXPECT_FALSE(service.registry()->attachment(shell->attachment));
    auto late = link.send_input("echo late\r");
    EXPECT_EQ(co_await std::move(late), mux::mux_fail(mux::MuxError::Kind::session_gone));
  });
}

}  // namespace
}  // namespace korvane::core::services
