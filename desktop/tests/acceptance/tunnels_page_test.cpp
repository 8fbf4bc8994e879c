// The tunnels page as used: a local forward and a SOCKS tunnel made on the
// page over a connected host, switched on, fetched through (bytes from a
// loopback HTTP server reached through the server's sshd), switched off: the
// ports close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

// python3's http.server on 127.0.0.1 serving one file; the journey's far service.
struct HttpServer {
  ts::TempDir dir{"kv-http"};
  int port = ts::free_port();
  ts::Process proc;
  explicit HttpServer(const std::string& body) {
    ts::write_file(dir.path() / "file.txt", body);
    proc = ts::Process({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port), "--directory",
                        dir.path().string()});
  }
};

// A connection to a local port, held open; -1 when nothing listens.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A plain HTTP/1.0 request on a held connection; the whole answer ("" when
// the connection was cut). Closes it. `ended` tells whether the far side
// closed it (rather than the read timing out).
std::string request_on(int fd, const std::string& path = "/file.txt", bool* ended = nullptr) {
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string out;
  ssize_t n = -1;
  if (::write(fd, req.data(), req.size()) == ssize_t(req.size())) {
    char buf[8192];
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  }
  if (ended) *ended = n == 0;
  ::close(fd);
  return out;
}

// A plain HTTP/1.0 request through a local port; the whole answer, or "" when
// nothing listens there.
std::string http_get(int port, const std::string& path) {
  int fd = connect_to(port);
  return fd < 0 ? std::string() : request_on(fd, path);
}

// The id of the row whose route holds `route_part`.
std::string row_id(const Look& l, const std::string& route_part) {
  for (const auto* it : l.starting("tunnel-route-"))
    if (it->text.find(route_part) != std::string::npos) return it->name.substr(std::string("tunnel-route-").size());
  return {};
}

// Waits until `name` stays where it is between two looks: a page just shown
// still lays its rows out over its first frames.
bool steady(Program& p, const std::string& name) {
  std::optional<std::pair<double, double>> last;
  return ts::wait_until(
      [&] {
        auto l = p.look();
        const Item* it = l ? l->find(name) : nullptr;
        if (!it) return false;
        const std::pair<double, double> at{it->x, it->y};
        const bool same = last && *last == at;
        last = at;
        return same;
      },
      10s, 100ms);
}

class TunnelsPage : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("curl").has_value(), "curl");
    KORVANE_REQUIRE_PEER(ts::find_program("python3").has_value(), "python3");
  }

  // Fills the open editor and saves; the new row's id.
  static std::string make_tunnel(Program& p, const std::string& name, const std::string& direction, int port,
                                 const std::string& destination) {
    auto l = p.wait([](const Look& m) { return m.shown("new-tunnel"); }, "the new-tunnel button");
    if (!l) return {};
    p.click(*l, "new-tunnel");
    auto ed = p.wait([](const Look& m) { return m.text("tunnel-editor-title") == "New tunnel" && m.focused("editor-first-input"); },
                     "a new tunnel in the editor, its name field focused");
    if (!ed) return {};
    p.type(name);
    p.click(*ed, direction);
    ed = p.wait([&](const Look& m) { return m.shown("tunnel-listen") && (destination.empty() != m.shown("tunnel-destination")); },
                "the direction's fields");
    if (!ed) return {};
    // Tab walks from the name over the direction and the host to the port, then to the destination.
    p.key("Tab");
    if (!p.wait([](const Look& m) { return m.focused("tunnel-direction"); }, "Tab on the direction")) return {};
    p.key("Tab");
    if (!p.wait([](const Look& m) { return m.focused("tunnel-host"); }, "Tab on the host")) return {};
    p.key("Tab");
    if (!p.wait([](const Look& m) { return m.focused("tunnel-listen-input"); }, "Tab on the port field")) return {};
    p.type(std::to_string(port));
    if (!destination.empty()) {
      p.key("Tab");
      if (!p.wait([](const Look& m) { return m.focused("tunnel-destination-input"); }, "Tab on the destination field"))
        return {};
      p.type(destination);
    }
    p.click(*ed, "save-tunnel");
    auto saved = p.wait([&](const Look& m) { return m.text("tunnel-editor-title") == name && m.shown("delete-tunnel"); },
                        "the saved tunnel open in the editor");
    if (!saved) return {};
    return row_id(*saved, ":" + std::to_string(port));
  }
};

TEST_F(TunnelsPage, LocalAndSocksTunnelsCarryBytesUntilSwitchedOff) {
  RemoteUser far;
  const std::string body = "far-side " + ts::random_hex(8);
  HttpServer http(body);
  ASSERT_TRUE(ts::wait_for_port(http.port, 10s)) << "http.server did not start";

  Program p(World::get(), "tunnels");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-tunnels", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  // The sidebar's entry opens the page: nothing saved yet, a new tunnel in the editor.
  auto l = p.look();
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->find("nav-tunnels") && l->find("nav-tunnels")->enabled);
  p.click(*l, "nav-tunnels");
  auto page = p.wait([](const Look& m) { return m.shown("tunnels-page") && m.shown("empty-tunnels"); }, "the empty page");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("tunnels-title"), "Tunnels");
  EXPECT_FALSE(page->shown("delete-tunnel"));
  EXPECT_EQ(page->text("save-tunnel"), "Save");
  p.screenshot("tunnels-empty");

  // An invalid port is refused with the one message and saves nothing.
  p.click(*page, "new-tunnel");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("editor-first-input"); }, "the name field focused")) << p.report();
  p.type("bad");
  p.click(*p.look(), "tunnel-listen");
  p.type("65536");
  p.click(*p.look(), "save-tunnel");
  auto refused = p.wait([](const Look& m) { return m.shown("tunnels-notice"); }, "the editor's refusal");
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("tunnels-notice"), "Enter a name, a host, a port from 1 to 65535 and a destination.");
  EXPECT_TRUE(refused->shown("empty-tunnels"));

  // A local forward to the far side's service. "New tunnel" over the
  // half-typed one changes nothing; Escape asks first, and discarding goes on.
  const int local_port = ts::free_port();
  p.click(*refused, "new-tunnel");
  std::this_thread::sleep_for(300ms);
  l = p.look();
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->shown("draft.discard"));
  EXPECT_EQ(l->text("tunnel-name"), "bad");
  p.click(*l, "tunnel-listen");
  p.key("Escape");
  auto draft = p.wait([](const Look& m) { return m.shown("draft.discard"); }, "the unsaved-changes question");
  ASSERT_TRUE(draft) << p.report();
  p.click(*draft, "draft.discard");
  ASSERT_TRUE(p.wait([](const Look& m) { return !m.shown("draft.discard") && m.text("tunnel-name") == ""; },
                     "an empty new tunnel"))
      << p.report();
  const auto web = make_tunnel(p, "web", "tunnels.edit.direction_local", local_port,
                               "127.0.0.1:" + std::to_string(http.port));
  ASSERT_FALSE(web.empty()) << p.report();
  l = p.look();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text("tunnel-route-" + web),
            "127.0.0.1:" + std::to_string(local_port) + " \u2192 127.0.0.1:" + std::to_string(http.port) + " on far-tunnels");
  EXPECT_EQ(l->text("tunnel-status-" + web), "Off");
  EXPECT_FALSE(ts::port_accepts(local_port));

  // A SOCKS tunnel beside it.
  const int socks_port = ts::free_port();
  const auto socks = make_tunnel(p, "proxy", "tunnels.edit.direction_dynamic", socks_port, "");
  ASSERT_FALSE(socks.empty()) << p.report();
  ASSERT_NE(socks, web);

  // Both switched on: each runs over the host's session.
  for (const auto& id : {web, socks}) {
    l = p.look();
    ASSERT_TRUE(l);
    p.click(*l, "tunnel-on-" + id);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-status-" + id).starts_with("Active for"); },
                       "tunnel " + id + " running"))
        << p.report();
  }
  l = p.look();
  EXPECT_EQ(l->text("tunnel-status-" + web), "Active for less than a minute");
  // The one open in the editor now runs: its save restarts it.
  EXPECT_EQ(l->text("save-tunnel"), "Save and restart");
  p.screenshot("tunnels-running");

  // The far side's bytes come back through the local forward...
  const auto direct = http_get(local_port, "/file.txt");
  EXPECT_NE(direct.find("200 OK"), std::string::npos) << direct;
  EXPECT_TRUE(direct.ends_with(body)) << direct;
  // ...and through the SOCKS tunnel, the name resolved by the server.
  auto fetched = ts::run_stdout({"curl", "-sS", "--max-time", "20", "--socks5-hostname",
                                 "127.0.0.1:" + std::to_string(socks_port),
                                 "http://localhost:" + std::to_string(http.port) + "/file.txt"});
  EXPECT_EQ(fetched.status, 0) << fetched.errors;
  EXPECT_EQ(fetched.output, body);

  // The sidebar counts them; the host's tab lists them in its status bar.
  l = p.look();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text("nav-tunnels-active"), "2 active");
  const auto tabs = l->starting("tab-strip-");
  ASSERT_FALSE(tabs.empty());
  p.click(*tabs.front());
  auto tab = p.wait([](const Look& m) { return m.shown("terminal-tunnels"); }, "the tab's status bar with its tunnels");
  ASSERT_TRUE(tab) << p.report();
  EXPECT_EQ(tab->text("terminal-tunnels"), "2 tunnels: " + std::to_string(local_port) + " → 127.0.0.1:" +
                                               std::to_string(http.port) + ", " + std::to_string(socks_port) +
                                               " → SOCKS");
  p.click(*tab, "nav-tunnels");
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.shown("tunnel-row-" + web); }, "the page again")) << p.report();
  ASSERT_TRUE(steady(p, "tunnel-on-" + web)) << p.report();

  // Switched off: both ports close, the rows say so.
  for (const auto& id : {web, socks}) {
    l = p.look();
    ASSERT_TRUE(l);
    p.click(*l, "tunnel-on-" + id);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-status-" + id) == "Off"; }, "tunnel " + id + " off"))
        << p.report();
  }
  EXPECT_TRUE(ts::wait_until([&] { return !ts::port_accepts(local_port); }, 10s)) << "the local forward still listens";
  EXPECT_TRUE(ts::wait_until([&] { return !ts::port_accepts(socks_port); }, 10s)) << "the SOCKS port still listens";
  EXPECT_EQ(http_get(local_port, "/file.txt"), "");
  EXPECT_FALSE(p.look()->shown("nav-tunnels-active"));

  // Deleting the running proxy asks, then stops it and takes its row away.
  l = p.look();
  p.click(*l, "tunnel-on-" + socks);
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-status-" + socks).starts_with("Active for"); },
                     "the proxy running again"))
      << p.report();
  ASSERT_TRUE(ts::wait_for_port(socks_port, 10s));
  p.click(*p.look(), "tunnel-edit-" + socks);
  auto opened = p.wait([](const Look& m) { return m.text("tunnel-editor-title") == "proxy"; }, "the proxy in the editor");
  ASSERT_TRUE(opened) << p.report();
  p.screenshot("tunnel-editor");
  p.click(*opened, "delete-tunnel");
  auto asked = p.wait([](const Look& m) { return m.shown("action.delete") && m.shown("prompt-detail-0"); }, "the delete question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("prompt-detail-0"), "The tunnel “proxy” will be deleted. A running tunnel stops first.");
  p.click(*asked, "action.delete");
  ASSERT_TRUE(p.wait([&](const Look& m) { return !m.find("tunnel-row-" + socks) && m.find("tunnel-row-" + web); },
                     "the proxy's row gone"))
      << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return !ts::port_accepts(socks_port); }, 10s)) << "the deleted proxy still listens";
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A tunnel switched on before its host is connected connects the host first
// and starts once the session is up; its port is taken here, so the row tells
// so and offers another port; the new port saved, it runs. A tunnel open to
// the network asks once, and only once, before it listens beyond loopback.
TEST_F(TunnelsPage, StartWaitsForTheHostThenOffersAnotherPort) {
  RemoteUser far;
  const std::string body = "queued " + ts::random_hex(8);
  HttpServer http(body);
  ASSERT_TRUE(ts::wait_for_port(http.port, 10s)) << "http.server did not start";
  // Something of ours already listens on the port the tunnel asks for.
  const int taken = ts::free_port();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(taken));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 4), 0);

  Program p(World::get(), "tunnels-queued");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-later", World::get().relay().port(), false)) << p.report();
  auto l = p.wait([](const Look& m) { return m.shown("nav-tunnels") && !m.shown("host-address"); }, "the host saved");
  ASSERT_TRUE(l) << p.report();
  p.click(*l, "nav-tunnels");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("empty-tunnels"); }, "the empty page")) << p.report();
  const auto id = make_tunnel(p, "db", "tunnels.edit.direction_local", taken, "127.0.0.1:" + std::to_string(http.port));
  ASSERT_FALSE(id.empty()) << p.report();
  ASSERT_TRUE(steady(p, "tunnel-on-" + id)) << p.report();

  // On: the host is not connected, so it connects; the sign-in questions come.
  p.click(*p.look(), "tunnel-on-" + id);
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  // Back on the page: the start ran once the session was up, and failed here.
  p.click(*p.look(), "nav-tunnels");
  auto failed = p.wait([&](const Look& m) { return m.shown("tunnel-other-port-" + id); }, "the port conflict on the row");
  ASSERT_TRUE(failed) << p.report();
  EXPECT_EQ(failed->text("tunnel-status-" + id), "Port " + std::to_string(taken) + " is already in use on this computer.");
  EXPECT_EQ(failed->text("tunnel-other-port-" + id), "Choose another port");
  p.screenshot("port-in-use");

  // Another port: the editor opens on the tunnel with its port field taking the keys.
  ASSERT_TRUE(steady(p, "tunnel-other-port-" + id)) << p.report();
  p.click(*p.look(), "tunnel-other-port-" + id);
  ASSERT_TRUE(p.wait([](const Look& m) { return m.text("tunnel-editor-title") == "db" && m.focused("tunnel-listen-input"); },
                     "the port field focused"))
      << p.report();
  const int port = ts::free_port();
  p.key("ctrl+a");
  p.type(std::to_string(port) + "\n");  // Enter saves
  auto saved = p.wait([&](const Look& m) { return m.text("tunnel-route-" + id).starts_with("127.0.0.1:" + std::to_string(port) + " "); },
                      "the new port saved");
  ASSERT_TRUE(saved) << p.report();
  EXPECT_EQ(saved->text("tunnel-status-" + id), "Off");
  EXPECT_FALSE(saved->shown("tunnel-other-port-" + id));
  ASSERT_TRUE(steady(p, "tunnel-on-" + id)) << p.report();
  p.click(*p.look(), "tunnel-on-" + id);
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-status-" + id).starts_with("Active for"); }, "db running"))
      << p.report();
  EXPECT_TRUE(http_get(port, "/file.txt").ends_with(body));
  ::close(holder);

  // Renamed while it runs: stored without a restart, so a connection open
  // across the save still gets its answer.
  const int held = connect_to(port);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("save-tunnel") == "Save and restart"; }, "the running tunnel in the editor"))
      << p.report();
  p.click(*p.look(), "tunnel-name");
  p.key("ctrl+a");
  p.type("db-main\n");
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-editor-title") == "db-main"; }, "the new name saved"))
      << p.report();
  EXPECT_TRUE(p.look()->text("tunnel-status-" + id).starts_with("Active for"));
  EXPECT_TRUE(request_on(held).ends_with(body)) << "the rename restarted the tunnel";
  // A new port restarts it there: the old one closes, the new one answers.
  const int moved = ts::free_port();
  p.click(*p.look(), "tunnel-listen");
  p.key("ctrl+a");
  p.type(std::to_string(moved) + "\n");
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-route-" + id).starts_with("127.0.0.1:" + std::to_string(moved) + " "); },
                     "the moved port saved"))
      << p.report();
  EXPECT_TRUE(p.look()->text("tunnel-status-" + id).starts_with("Active for"));
  EXPECT_TRUE(ts::wait_until([&] { return !ts::port_accepts(port); }, 10s)) << "the old port still listens";
  EXPECT_TRUE(http_get(moved, "/file.txt").ends_with(body));

  // Open to the network: the start asks first; confirmed, it listens on every address.
  const int open_port = ts::free_port();
  auto ed = p.wait([](const Look& m) { return m.shown("new-tunnel"); }, "the page");
  p.click(*ed, "new-tunnel");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.text("tunnel-editor-title") == "New tunnel"; }, "a new tunnel")) << p.report();
  p.type("shared");
  ed = p.look();
  p.click(*ed, "tunnel-listen");
  p.type(std::to_string(open_port));
  p.click(*ed, "tunnel-destination");
  p.type("127.0.0.1:" + std::to_string(http.port));
  // From the destination, Tab reaches the exposure switch; Space turns it on.
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("tunnel-exposed"); }, "Tab on the exposure switch")) << p.report();
  p.key("space");  // the saved route below shows it on: 0.0.0.0
  p.click(*p.look(), "save-tunnel");
  auto shared = p.wait([](const Look& m) { return m.text("tunnel-editor-title") == "shared"; }, "the shared tunnel saved");
  ASSERT_TRUE(shared) << p.report();
  const auto open_id = row_id(*shared, "0.0.0.0:" + std::to_string(open_port));
  ASSERT_FALSE(open_id.empty()) << p.report();
  ASSERT_TRUE(steady(p, "tunnel-on-" + open_id)) << p.report();
  p.click(*p.look(), "tunnel-on-" + open_id);
  auto asked = p.wait([](const Look& m) { return m.shown("tunnels.expose.confirm"); }, "the exposure question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_NE(asked->text("prompt-detail-0").find("far-later"), std::string::npos) << asked->text("prompt-detail-0");
  EXPECT_FALSE(ts::port_accepts(open_port));
  p.screenshot("expose-question");
  p.click(*asked, "tunnels.expose.confirm");
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-status-" + open_id).starts_with("Active for"); },
                     "the shared tunnel running"))
      << p.report();
  const auto tcp = ts::read_file("/proc/net/tcp");
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", open_port);
  EXPECT_NE(tcp.find("00000000:" + std::string(hex)), std::string::npos) << "not bound on every address";
  // Off and on again: answered once for this listener, so no second question.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(steady(p, "tunnel-on-" + open_id)) << p.report();
    p.click(*p.look(), "tunnel-on-" + open_id);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-status-" + open_id).starts_with(i == 0 ? "Off" : "Active"); },
                       i == 0 ? "off" : "on again without a question"))
        << p.report();
  }
  EXPECT_FALSE(p.look()->shown("tunnels.expose.confirm"));
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_FALSE(ts::port_accepts(port)) << "a tunnel outlived the program";
}

// A tunnel switched on while the editor holds unsaved values: connecting its
// host would leave them, so the draft question comes first and nothing dials.
// Keep editing drops the start; Discard lets it go on: the host connects, the
// tunnel listens, and the discarded tunnel was never saved.
TEST_F(TunnelsPage, AStartWaitingForItsHostAsksAboutTheDraftFirst) {
  RemoteUser far;
  const std::string body = "behind the draft " + ts::random_hex(8);
  HttpServer http(body);
  ASSERT_TRUE(ts::wait_for_port(http.port, 10s)) << "http.server did not start";
  Program p(World::get(), "tunnels-draft");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-draft", World::get().relay().port(), false)) << p.report();
  auto l = p.wait([](const Look& m) { return m.shown("nav-tunnels") && !m.shown("host-address"); }, "the host saved");
  ASSERT_TRUE(l) << p.report();
  p.click(*l, "nav-tunnels");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("empty-tunnels"); }, "the empty page")) << p.report();
  const int port = ts::free_port();
  const auto id = make_tunnel(p, "web", "tunnels.edit.direction_local", port, "127.0.0.1:" + std::to_string(http.port));
  ASSERT_FALSE(id.empty()) << p.report();
  // A second tunnel begun in the editor, not saved.
  p.click(*p.look(), "new-tunnel");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.text("tunnel-editor-title") == "New tunnel" && m.focused("editor-first-input"); },
                     "a new tunnel in the editor"))
      << p.report();
  p.type("half-done");
  ASSERT_TRUE(steady(p, "tunnel-on-" + id)) << p.report();
  const auto dials = World::get().sshd().connection_pids().size();

  // On: asked first; Keep editing keeps the values and starts nothing.
  p.click(*p.look(), "tunnel-on-" + id);
  auto ask = p.wait([](const Look& m) { return m.focused("draft.continue"); }, "the draft question");
  ASSERT_TRUE(ask) << p.report();
  EXPECT_EQ(ask->text("dialog-title"), "Unsaved changes");
  EXPECT_TRUE(ask->shown("dialog-backdrop"));
  p.screenshot("draft-before-start");
  p.key("Escape");
  auto kept = p.wait([](const Look& m) { return !m.shown("draft.discard") && m.shown("tunnel-editor-title"); }, "kept");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(kept->text("editor-first-input"), "half-done");
  std::this_thread::sleep_for(1s);  // time enough for a dial that should not happen
  auto still = p.look();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->shown("prompt-dialog")) << "the host was dialled behind the question";
  EXPECT_EQ(still->text("tunnel-status-" + id), "Off");
  EXPECT_EQ(World::get().sshd().connection_pids().size(), dials);
  EXPECT_FALSE(ts::port_accepts(port));

  // On again, and Discard: the host connects and the tunnel starts.
  p.click(*still, "tunnel-on-" + id);
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("draft.continue"); }, "asked again")) << p.report();
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.focused("draft.discard"); }, "discard focused", 5s)) << p.report();
  p.key("Return");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return ts::port_accepts(port); }, 20s)) << "the tunnel did not start";
  EXPECT_TRUE(http_get(port, "/file.txt").ends_with(body));
  p.click(*p.look(), "nav-tunnels");
  auto page = p.wait([&](const Look& m) { return m.text("tunnel-status-" + id).starts_with("Active for"); }, "web running");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->starting("tunnel-row-").size(), 1u) << "the discarded tunnel was saved";
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_FALSE(ts::port_accepts(port)) << "a tunnel outlived the program";
}

// The same without the mouse: the page from the palette, a new tunnel by
// Escape, its direction by arrow keys, its host from the host list by Space
// and Enter, saved by Enter; the row's switch reached by Tab turns it on and
// off with Space, and the port follows.
TEST_F(TunnelsPage, ATunnelIsMadeAndSwitchedByKeysAlone) {
  RemoteUser far;
  const std::string body = "by-keys " + ts::random_hex(8);
  HttpServer http(body);
  ASSERT_TRUE(ts::wait_for_port(http.port, 10s)) << "http.server did not start";
  Program p(World::get(), "tunnel-keys");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-keys", World::get().relay().port()) && steps.trust_key() && steps.give_password())
      << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  p.key("ctrl+shift+k");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette")) << p.report();
  p.type("Tunnels");
  ASSERT_TRUE(p.wait(
      [](const Look& l) {
        const auto* first = l.find("palette-entry-1");
        return first && first->text == "Tunnels";
      },
      "the page as the first match"))
      << p.report();
  p.key("Return");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("tunnels-page") && l.shown("empty-tunnels"); }, "the page"))
      << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("tunnel-editor-title") == "New tunnel" && l.focused("editor-first-input"); },
                     "a new tunnel, its name field focused"))
      << p.report();
  p.type("keyed");

  // The direction: one stop, the arrows move the choice round.
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("tunnel-direction"); }, "Tab on the direction")) << p.report();
  p.key("Left");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("tunnel-listen") && !l.shown("tunnel-destination"); },
                     "Left from local: SOCKS, which has no destination"))
      << p.report();
  p.key("Right");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("tunnel-destination"); }, "Right: local again")) << p.report();

  // The host: Space opens its list on the chosen host, Enter takes it and
  // gives the focus back to the button.
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("tunnel-host"); }, "Tab on the host")) << p.report();
  p.key("space");
  auto list = p.wait(
      [](const Look& l) {
        const Item* f = l.focus_item();
        return l.shown("tunnel-hosts") && f && f->within("tunnel-hosts") && f->text == "far-keys";
      },
      "the host list open, its host focused");
  ASSERT_TRUE(list) << p.report();
  p.key("Return");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("tunnel-hosts") && l.focused("tunnel-host"); },
                     "the list closed, the button focused"))
      << p.report();
  EXPECT_EQ(p.look()->text("tunnel-host"), "far-keys");

  const int port = ts::free_port();
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("tunnel-listen-input"); }, "Tab on the port")) << p.report();
  p.type(std::to_string(port));
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("tunnel-destination-input"); }, "Tab on the destination"))
      << p.report();
  p.type("127.0.0.1:" + std::to_string(http.port) + "\n");
  auto saved = p.wait([](const Look& l) { return l.text("tunnel-editor-title") == "keyed" && l.shown("delete-tunnel"); },
                      "saved by Enter");
  ASSERT_TRUE(saved) << p.report();
  const auto id = row_id(*saved, ":" + std::to_string(port));
  ASSERT_FALSE(id.empty()) << p.report();
  EXPECT_EQ(saved->text("tunnel-status-" + id), "Off");

  // Tab on round the page to the row's switch.
  const std::string toggle = "tunnel-on-" + id;
  bool reached = false;
  for (int i = 0; i < 24 && !reached; ++i) {
    p.key("Tab");
    auto l = p.wait([](const Look&) { return true; }, "a look");
    reached = l && l->focused(toggle);
  }
  ASSERT_TRUE(reached) << p.report();
  p.key("space");
  ASSERT_TRUE(p.wait([&](const Look& l) { return l.text("tunnel-status-" + id).starts_with("Active"); }, "switched on", 60s))
      << p.report();
  EXPECT_NE(http_get(port, "/file.txt").find(body), std::string::npos);
  EXPECT_TRUE(p.look()->focused(toggle)) << "the switch keeps the focus";
  p.key("space");
  ASSERT_TRUE(p.wait([&](const Look& l) { return l.text("tunnel-status-" + id) == "Off"; }, "switched off")) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return !ts::port_accepts(port); }, 10s)) << "the port still listens";
  p.screenshot("tunnel-keys");
  EXPECT_EQ(p.quit(), 0) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A card counts the connections open through its tunnel, as they open and
// close: connections held through a local and a remote forward show on their
// cards within the ticker's second; finished ones leave no count behind.
TEST_F(TunnelsPage, CardsCountTheConnectionsHeldThroughLocalAndRemoteForwards) {
  RemoteUser far;
  const std::string body = "counted " + ts::random_hex(8);
  HttpServer http(body);
  ASSERT_TRUE(ts::wait_for_port(http.port, 10s)) << "http.server did not start";

  Program p(World::get(), "tunnel-counts");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-counts", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-tunnels");
  ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("tunnels-page"); }, "the tunnels page")) << p.report();

  const std::string target = "127.0.0.1:" + std::to_string(http.port);
  const int local_port = ts::free_port();
  const auto local = make_tunnel(p, "web-local", "tunnels.edit.direction_local", local_port, target);
  ASSERT_FALSE(local.empty()) << p.report();
  int remote_port = ts::free_port();
  while (remote_port == local_port) remote_port = ts::free_port();
  const auto remote = make_tunnel(p, "web-remote", "tunnels.edit.direction_remote", remote_port, target);
  ASSERT_FALSE(remote.empty()) << p.report();
  ASSERT_NE(local, remote);
  for (const auto& id : {local, remote}) {
    ASSERT_TRUE(steady(p, "tunnel-on-" + id)) << p.report();
    p.click(*p.look(), "tunnel-on-" + id);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.text("tunnel-status-" + id).starts_with("Active for"); },
                       "tunnel " + id + " running"))
        << p.report();
  }
  // The server's listener of the remote forward is on its loopback, here.
  ASSERT_TRUE(ts::wait_for_port(remote_port, 10s)) << "sshd does not listen for the remote forward";

  // A card's count: the part after the age, "" when it has none.
  auto count = [](const Look& m, const std::string& id) {
    const auto s = m.text("tunnel-status-" + id);
    if (!s.starts_with("Active for ")) return std::string("not running: ") + s;
    const auto dot = s.find(" \u00b7 ");
    return dot == std::string::npos ? std::string() : s.substr(dot + std::string(" \u00b7 ").size());
  };
  auto counts_read = [&](const std::string& want_local, const std::string& want_remote, const std::string& what) {
    return p.wait([&](const Look& m) { return count(m, local) == want_local && count(m, remote) == want_remote; },
                  what);
  };

  // Many finished fetches through each: every one answered, none left open.
  for (int port : {local_port, remote_port})
    for (int i = 0; i < 20; ++i) {
      const auto got = http_get(port, "/file.txt");
      ASSERT_TRUE(got.ends_with(body)) << "fetch " << i << " through " << port << ": " << got;
    }
  ASSERT_TRUE(counts_read("", "", "no count after finished connections")) << p.report();

  // Two held through the local forward, one through the remote one.
  const int a = connect_to(local_port), b = connect_to(local_port), c = connect_to(remote_port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  auto held = counts_read("2 open connections", "1 open connection", "the held connections counted");
  ASSERT_TRUE(held) << p.report();
  p.screenshot("tunnel-counts");

  // Each closes in turn, and the cards follow.
  // A count drops only once both ends closed: each answer must end with the far side's close.
  auto answered = [&](int fd, const std::string& which) {
    bool ended = false;
    const auto got = request_on(fd, "/file.txt", &ended);
    EXPECT_TRUE(got.ends_with(body)) << which << ": " << got;
    EXPECT_TRUE(ended) << which << ": the far side did not close after its answer";
  };
  answered(a, "first local connection");
  EXPECT_TRUE(counts_read("1 open connection", "1 open connection", "one local connection closed")) << p.report();
  answered(c, "remote connection");
  EXPECT_TRUE(counts_read("1 open connection", "", "the remote connection closed")) << p.report();
  answered(b, "second local connection");
  EXPECT_TRUE(counts_read("", "", "all closed")) << p.report();

  // The tab's status bar lists both in the one form, listening port first.
  l = p.look();
  ASSERT_TRUE(l);
  const auto tabs = l->starting("tab-strip-");
  ASSERT_FALSE(tabs.empty());
  p.click(*tabs.front());
  auto tab = p.wait([](const Look& m) { return m.shown("terminal-tunnels"); }, "the tab's status bar with its tunnels");
  ASSERT_TRUE(tab) << p.report();
  const auto entry = [&](int port) { return std::to_string(port) + " \u2192 " + target; };
  const auto bar = tab->text("terminal-tunnels");
  EXPECT_TRUE(bar == "2 tunnels: " + entry(local_port) + ", " + entry(remote_port) ||
              bar == "2 tunnels: " + entry(remote_port) + ", " + entry(local_port))
      << bar;
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
