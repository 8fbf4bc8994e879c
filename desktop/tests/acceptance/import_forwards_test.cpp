// An ssh_config with a LocalForward imported from the File menu: the review
// tells the forward line, the import saves it as the host's tunnel, and
// connecting the host starts it by itself, as ssh would: a connection to the
// local port reaches the server's sshd through the SSH connection (its
// banner comes back). The Tunnels page lists it running.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/import_steps.h"

namespace korvane::acceptance {
namespace {

class ImportForwards : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

// The first line a connection to 127.0.0.1:port is sent within 10 s; "" when
// nothing listens or nothing comes.
std::string first_line_from(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    char c = 0;
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 200) <= 0) continue;
      if (::read(fd, &c, 1) != 1) break;
      out += c;
    }
  }
  ::close(fd);
  return out;
}

std::string host_id(const Look& l, const std::string& name) {
  for (const auto* n : l.starting("host-name-"))
    if (n->visible && n->text == name) return n->name.substr(std::string("host-name-").size());
  return {};
}

TEST_F(ImportForwards, AnImportedLocalForwardIsListedAndCarriesBytesOnceItsHostConnects) {
  RemoteUser far;
  Program p(World::get(), "import-forwards");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu-title-0"); }, "the workspace", 60s))
      << p.report();
  const int local = ts::free_port();
  const int sshd = World::get().sshd().port();
  const std::string forward = "127.0.0.1:" + std::to_string(local) + " 127.0.0.1:" + std::to_string(sshd);
  const auto file = p.home()->path() / "forwards.config";
  ts::write_file(file, "Host fwd-web\n"
                       "  HostName 127.0.0.1\n"
                       "  Port " + std::to_string(World::get().relay().port()) + "\n"
                       "  User " + far.name() + "\n"
                       "  LocalForward " + forward + "\n");

  // File → Import…, the path typed: the review tells the forward line.
  ASSERT_TRUE(choose_file_entry(p, "menu.file.import")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) << p.report();
  p.type(file.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  const auto lines = review_lines(*review);
  const std::pair<std::string, std::string> told{"Resource not yet available · localforward",
                                                 "Line 5  " + forward + "  ·  fwd-web"};
  EXPECT_NE(std::find(lines.begin(), lines.end(), told), lines.end()) << p.report();
  p.screenshot("import-forward-review");
  p.click(*review, "apply-import");
  auto saved = p.wait([](const Look& l) { return !l.shown("import-dialog") && !host_id(l, "fwd-web").empty(); },
                      "the host saved", 30s);
  ASSERT_TRUE(saved) << p.report();
  const auto id = host_id(*saved, "fwd-web");
  EXPECT_FALSE(ts::port_accepts(local)) << "the forward listens before its host is connected";

  // Connecting the host starts its forward: sshd's own banner comes back through it.
  std::this_thread::sleep_for(500ms);  // the notice above the list settles
  p.click(*p.look(), "connect-" + id);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  ASSERT_TRUE(ts::wait_for_port(local, 20s)) << "nothing listens on the forward's port\n" << p.report();
  const auto banner = first_line_from(local);
  EXPECT_TRUE(banner.starts_with("SSH-2.0-OpenSSH")) << banner;

  // The Tunnels page lists it, running over the host's connection.
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*l, "nav-tunnels");
  const std::string route = "127.0.0.1:" + std::to_string(local) + " \u2192 127.0.0.1:" + std::to_string(sshd) + " on fwd-web";
  auto page = p.wait([&](const Look& m) {
    for (const auto* r : m.starting("tunnel-route-"))
      if (r->visible && r->text == route)
        return m.text("tunnel-status-" + r->name.substr(std::string("tunnel-route-").size())).starts_with("Active for");
    return false;
  }, "the imported tunnel listed as running", 30s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("empty-tunnels"));
  p.screenshot("import-forward-tunnels");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
