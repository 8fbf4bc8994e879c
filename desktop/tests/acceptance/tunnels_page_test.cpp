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

// A plain HTTP/1.0 request through a local port; the whole answer, or "" when
// nothing listens there.
std::string http_get(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd, req.data(), req.size()) != ssize_t(req.size())) {
    ::close(fd);
    return {};
  }
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fd);
  return out;
}

// The id of the row whose name text is `name`, from the row items' labels.
std::string row_id(const Look& l, const std::string& route_part) {
  for (const auto* it : l.starting("tunnel-route-"))
    if (it->text.find(route_part) != std::string::npos) return it->name.substr(std::string("tunnel-route-").size());
  return {};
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
    p.click(*ed, "tunnel-listen");
    p.type(std::to_string(port));
    if (!destination.empty()) {
      p.click(*ed, "tunnel-destination");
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
  auto asked = p.wait([](const Look& m) { return m.shown("action.delete") && m.shown("dialog-body"); }, "the delete question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("dialog-body"), "The tunnel “proxy” will be deleted. A running tunnel stops first.");
  p.click(*asked, "action.delete");
  ASSERT_TRUE(p.wait([&](const Look& m) { return !m.find("tunnel-row-" + socks) && m.find("tunnel-row-" + web); },
                     "the proxy's row gone"))
      << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return !ts::port_accepts(socks_port); }, 10s)) << "the deleted proxy still listens";
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
