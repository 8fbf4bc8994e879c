// Installing a key from the keys page on two saved hosts, one with its
// session open in a tab and one without: the picker names every saved host,
// ticks are what the run button counts, and the host without a tab is
// connected first (its host key and password asked as a connection asks
// them, the keys page kept in front), then installed on. The far side is
// read after: both accounts' authorized_keys hold the key's line, and each
// sshd took the key at the install's check.
#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"

namespace korvane::acceptance {
namespace {

class KeyInstallHosts : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
  }
};

// The colour most of an item's pixels have, as drawn once the frame has settled.
unsigned fill_of(const Look& l, const Item& it) {
  auto read = [&] {
    const auto px = World::get().input().pixels(l.wx + int(it.x) + 2, l.wy + int(it.y) + 2, int(it.w) - 4, int(it.h) - 4);
    std::map<unsigned, std::size_t> counts;
    for (auto c : px) ++counts[c];
    auto best = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return best == counts.end() ? 0u : best->first;
  };
  unsigned last = read();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    const unsigned now = read();
    if (now == last) return now;
    last = now;
  }
  return last;
}

TEST_F(KeyInstallHosts, AHostWithoutATabIsConnectedFirstThenInstalledOn) {
  InstallFarSide a("kvinsthosta"), b("kvinsthostb");
  Program p(World::get(), "install-hosts");
  ASSERT_TRUE(connect_by_password(p, a, "inst-a")) << p.report();
  // The second host is saved only: no tab, no session.
  ASSERT_TRUE(fill_host_for(p, b, "inst-b", "save")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-address"); }, "the editor closed")) << p.report();
  ASSERT_EQ(strip_titles(*p.look()).size(), 1u) << p.report();

  auto side = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the sidebar");
  ASSERT_TRUE(side) << p.report();
  p.click(*side, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "two hosts");
  ASSERT_TRUE(made) << p.report();
  std::istringstream listing(made->text("key-detail-fingerprint"));
  std::string bits, fingerprint;
  listing >> bits >> fingerprint;
  const std::string line = copied_public_line(p, *made);
  const std::string blob = line.substr(0, line.find(' ', line.find(' ') + 1));
  ASSERT_EQ(blob.rfind("ssh-ed25519 ", 0), 0u) << line;

  // Every saved host, by its name; nothing ticked, nothing to run.
  p.click(*made, "install-on-hosts");
  auto picker = p.wait([](const Look& l) {
    return l.text("install-target-0") == "inst-a" && l.text("install-target-1") == "inst-b";
  }, "both saved hosts offered by name");
  ASSERT_TRUE(picker) << p.report();
  EXPECT_FALSE(picker->shown("install-target-2"));
  EXPECT_FALSE(picker->find("review-install-targets")->enabled);
  const unsigned plain = fill_of(*picker, *picker->find("install-target-0"));
  EXPECT_EQ(fill_of(*picker, *picker->find("install-target-1")), plain);
  p.click(*picker, "install-target-0");
  auto one = p.wait([](const Look& l) { return l.text("review-install-targets") == "Install on 1 host"; }, "one ticked");
  ASSERT_TRUE(one) << p.report();
  EXPECT_NE(fill_of(*one, *one->find("install-target-0")), plain) << "the ticked host looks ticked";
  EXPECT_EQ(fill_of(*one, *one->find("install-target-1")), plain) << "the other does not";
  p.click(*one, "install-target-1");
  auto both = p.wait([](const Look& l) { return l.text("review-install-targets") == "Install on 2 hosts"; }, "both ticked");
  ASSERT_TRUE(both) << p.report();
  p.screenshot("install-hosts-ticked");
  // As many look ticked as the button counts.
  EXPECT_EQ(fill_of(*both, *both->find("install-target-0")), fill_of(*both, *both->find("install-target-1")));
  EXPECT_NE(fill_of(*both, *both->find("install-target-1")), plain);
  p.click(*both, "review-install-targets");
  // Each host by its name and the user, address and port the key goes to.
  const std::string to_a = "inst-a · " + a.user.name + "@127.0.0.1:" + std::to_string(a.sshd->port()),
                    to_b = "inst-b · " + b.user.name + "@127.0.0.1:" + std::to_string(b.sshd->port());
  auto review = p.wait([&](const Look& l) {
    return l.text("review-install-targets-review-0") == to_a && l.text("review-install-targets-review-1") == to_b;
  }, "the plan");
  ASSERT_TRUE(review) << p.report();
  const auto from_a = a.sshd->log().size(), from_b = b.sshd->log().size();
  p.click(*review, "review-install-targets-apply");

  // The host without a tab: its connection's questions, the keys page behind them.
  auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-2"); },
                      "inst-b's host-key question", 90s);
  ASSERT_TRUE(asked) << p.report();
  EXPECT_TRUE(asked->shown("keys-page")) << "the page was left for the connection";
  p.click(*asked, "dialog-button-2");
  auto password = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                         "inst-b's password question");
  ASSERT_TRUE(password) << p.report();
  p.type(b.user.password + "\n");
  const std::string accepted = " · Installation finished. The server accepted the key.";
  auto reported = p.wait([&](const Look& l) {
    return l.text("review-install-targets-report-0") == "inst-a" + accepted &&
           l.text("review-install-targets-report-1") == "inst-b" + accepted;
  }, "both installs reported", 120s);
  ASSERT_TRUE(reported) << p.report();
  p.screenshot("install-hosts-report");
  EXPECT_TRUE(reported->shown("keys-page"));
  // inst-b has its tab now, from the connection made for the install.
  EXPECT_EQ(strip_titles(*reported).size(), 2u) << p.report();

  for (const auto* far : {&a, &b}) {
    const auto text = ts::read_file(far->authorized());
    EXPECT_EQ(text.rfind(blob + " korvane:", 0), 0u) << text;
  }
  EXPECT_NE(a.sshd->log_once(from_a, fingerprint).find(fingerprint), std::string::npos) << a.sshd->log().substr(from_a);
  EXPECT_NE(b.sshd->log_once(from_b, fingerprint).find(fingerprint), std::string::npos) << b.sshd->log().substr(from_b);
  auto counted = p.wait([](const Look& l) { return l.text("key-coverage-0") == "Installed on inst-a, inst-b."; },
                        "both hosts counted");
  EXPECT_TRUE(counted) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
