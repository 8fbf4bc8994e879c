// The host editor's summary of a host reached through a proxy command says so,
// with the command, beside the ssh_config lines.
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class ProxySummaryJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// Walks from the host list through the editor to the route chooser and back to the summary,
// waiting for each view before using it, because a click needs an item that is already shown.
TEST_F(ProxySummaryJourney, TheSummaryNamesTheProxyCommand) {
  Program p(World::get(), "proxy-summary");
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  // The three fields are clicked from the one look taken before typing.
  for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
           {"host-name", "behind-proxy"}, {"host-address", "inner.example"}, {"host-user", "ops"}}) {
    p.click(*editor, field);
    p.type(text);
  }
  p.click(*editor, "choose-route");
  auto chooser = p.wait([](const Look& l) { return l.shown("proxy-command") && l.shown("use-proxy"); },
                        "the route chooser");
  ASSERT_TRUE(chooser) << p.report();
  // %h and %p are ssh's tokens for host and port. The checks below expect them unexpanded.
  const std::string command = "nc -X connect -x proxy.example:3128 %h %p";
  p.click(*chooser, "proxy-command");
  p.type(command);
  // Waits for the whole command, so that the click on use-proxy cannot come while keys are still
  // arriving.
  auto typed = p.wait([&](const Look& l) { return l.text("proxy-command") == command; }, "the command typed");
  ASSERT_TRUE(typed) << p.report();
  p.click(*typed, "use-proxy");
  auto summary = p.wait([](const Look& l) { return l.shown("summary-proxy"); }, "the summary with the proxy");
  ASSERT_TRUE(summary) << p.report();
  EXPECT_EQ(summary->text("summary-proxy"), "Through the proxy command: " + command);
  // Searched for rather than compared whole, since this text may hold other ssh_config lines too.
  EXPECT_NE(summary->text("summary-config").find("ProxyCommand " + command), std::string::npos)
      << summary->text("summary-config");
  p.screenshot("proxy-summary");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
