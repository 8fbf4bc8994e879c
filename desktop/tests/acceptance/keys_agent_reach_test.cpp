// A key with a few certificates: the keys page grows below the window, and a
// user wheels down to the agent section, turns the agent socket on there and
// copies its line; another program of the user then lists the key through
// that socket (ssh-add, with ssh-keygen's fingerprint).
#include <sstream>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "testsupport/ssh_keys.h"

namespace korvane::acceptance {
namespace {

class KeysAgentReach : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
    KORVANE_REQUIRE_PEER(ts::find_program("ssh-add").has_value(), "ssh-add");
  }
};

TEST_F(KeysAgentReach, TheAgentSectionIsReachedBelowACertifiedKey) {
  Program p(World::get(), "keys-agent-reach");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("nav-keys"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "certified key");
  ASSERT_TRUE(made) << p.report();
  std::istringstream listing(made->text("key-detail-fingerprint"));
  std::string bits, fingerprint;
  listing >> bits >> fingerprint;
  ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << made->text("key-detail-fingerprint");

  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  ts::TempDir dir{"kv-agent-reach"};
  ts::write_file(dir.path() / "made.pub", trimmed(clipboard()) + "\n");
  ASSERT_EQ(ts::key_fingerprint(dir.path() / "made.pub"), fingerprint);
  const auto ca = ts::generate_key(dir.path(), "ca");

  // Eight certificates of the key (one per role, as an admin hands them out),
  // each pasted in as a line: more than the window holds with the agent section.
  for (int i = 0; i < 8; ++i) {
    const auto cert = ts::sign_user_certificate(ca.private_key, dir.path() / "made.pub", {"user" + std::to_string(i)},
                                                "-5m:+1d", "reach-" + std::to_string(i));
    const std::string line = trimmed(ts::read_file(cert));
    auto now = p.look();
    ASSERT_TRUE(now);
    p.click(*now, "import-certificate");
    auto form = p.wait([](const Look& l) { return l.focused("certificate-line-input"); }, "the certificate line focused");
    ASSERT_TRUE(form) << p.report();
    p.type(line);
    p.click(*form, "certificate-name");
    p.type("cert " + std::to_string(i));
    p.click(*form, "certificate-submit");
    const std::string row = "certificate-row-" + std::to_string(i);
    ASSERT_TRUE(p.wait([&](const Look& l) {
      return l.text("keys-notice") == "The certificate is imported." && l.shown(row);
    }, "the certificate listed")) << p.report();
  }

  auto listed = p.look();
  ASSERT_TRUE(listed);
  p.click(*listed, "key-row-0");
  auto chosen = p.wait([](const Look& l) { return l.text("key-detail-name") == "certified key"; }, "the key's details");
  ASSERT_TRUE(chosen) << p.report();
  p.click(*chosen, "key-offer-in-agent");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("agent-offered") == "The agent offers 1 of at most 16 keys."; },
                     "the key offered")) << p.report();

  // Below the certificates: wheeled into view, the switch turns the socket on.
  auto reached = p.scroll_to("ssh-agent-switch");
  ASSERT_TRUE(reached) << "the agent switch cannot be brought into the window\n" << p.report();
  p.screenshot("switch-reached");
  p.click(*reached, "ssh-agent-switch");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("identity-agent-line"); }, "the agent socket's line", 60s))
      << p.report();
  auto line = p.scroll_to("copy-identity-agent");
  ASSERT_TRUE(line) << "the copy button cannot be brought into the window\n" << p.report();
  p.screenshot("copy-reached");
  p.click(*line, "copy-identity-agent");
  ASSERT_TRUE(p.wait([](const Look&) { return trimmed(clipboard()).rfind("IdentityAgent ", 0) == 0; },
                     "the IdentityAgent line copied")) << p.report();

  std::string sock = trimmed(clipboard()).substr(std::string("IdentityAgent ").size());
  if (sock.size() >= 2 && sock.front() == '"' && sock.back() == '"') sock = sock.substr(1, sock.size() - 2);
  if (sock.rfind("~/", 0) == 0) sock = (p.home()->path() / sock.substr(2)).string();
  auto agent = ts::run({"ssh-add", "-l"}, std::nullopt, {"SSH_AUTH_SOCK=" + sock});
  EXPECT_EQ(agent.status, 0) << agent.output;
  EXPECT_NE(agent.output.find(fingerprint), std::string::npos) << agent.output;
}

}  // namespace
}  // namespace korvane::acceptance
