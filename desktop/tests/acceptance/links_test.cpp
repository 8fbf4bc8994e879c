// "korvane://" links handed to the running window by a second start of the
// program, as a desktop hands a clicked link: the second copy passes the link
// on and ends, and the first shows what the link names.
#include <gtest/gtest.h>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace korvane::acceptance {
namespace {

// A second start of the program with `-- link`, in the same home: it hands the
// link to the window already running and ends with status 0.
::testing::AssertionResult hand_link(const Program& p, const std::string& link) {
  auto env = p.home()->env();
  env.push_back("DISPLAY=" + World::get().x().display());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + World::get().bus().address());
  auto r = ts::run({KORVANE_DESKTOP_EXE, "--", link}, std::nullopt, env, 30s);
  if (r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the second start ended with " << r.status << ":\n" << r.output;
}

// The card id of the session named `name` and the session's key read back
// from it (the id escapes every other byte as "_" and two hex digits).
std::string key_of_card(const Look& l, const std::string& name) {
  const std::string prefix = "session-name-";
  for (const auto* i : l.starting(prefix)) {
    if (!i->visible || i->text != name) continue;
    const std::string id = i->name.substr(prefix.size());
    std::string key;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (id[k] == '_' && k + 2 < id.size()) {
        key += char(std::stoi(id.substr(k + 1, 2), nullptr, 16));
        k += 2;
      } else {
        key += id[k];
      }
    }
    return key;
  }
  return {};
}

std::string percent_encoded(const std::string& s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A link of another scheme changes nothing; the sync settings link opens that
// page; a session link leaves it for the Sessions page and says when the host
// or the session is not known here; the link of a session the page lists opens
// it in a tab attached on the server.
TEST(HandedLinks, SettingsAndSessionLinksShowWhatTheyName) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvlinks");
  FarTmux tmux(far.user());
  // Its session "build" stays detached until a link opens it.
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";

  Program p(World::get(), "handed-links");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-links", World::get().relay().port(), false)) << p.report();
  std::string host;
  ASSERT_TRUE(p.wait([&](const Look& l) {
    for (const auto* i : l.starting("host-row-"))
      if (i->visible) host = i->name.substr(std::string("host-row-").size());
    return !host.empty();
  }, "the saved host's row")) << p.report();
  ASSERT_TRUE(steps.connect_again() && steps.trust_key() && steps.give_password() && steps.plain_shell())
      << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  // A link of another scheme is passed on too, but only logged, by its code and not its text.
  ASSERT_TRUE(hand_link(p, "https://example.com/private-path"));
  EXPECT_TRUE(ts::wait_until([&] { return p.log().find("invalid_input") != std::string::npos; }, 10s, 100ms))
      << p.log();
  EXPECT_EQ(p.log().find("private-path"), std::string::npos) << p.log();
  ASSERT_TRUE(p.look()->focused("terminal")) << p.report();

  ASSERT_TRUE(hand_link(p, "korvane://settings/sync"));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sync-settings"); }, "the sync settings")) << p.report();

  // A host id of the canonical form that no saved host has.
  const std::string unknown_host = "korvane://session/v1?host=01890a5d-ac96-774b-bcce-b302099a8057&key=x";
  ASSERT_TRUE(hand_link(p, unknown_host));
  auto told = p.wait([](const Look& l) {
    return l.shown("sessions-page") && !l.shown("sync-settings") &&
           l.text("workspace-notice-text") ==
               "This notification belongs to a host that is no longer saved on this device.";
  }, "the Sessions page telling the host is not known");
  ASSERT_TRUE(told) << p.report();

  std::string key;
  ASSERT_TRUE(p.wait([&](const Look& l) { return !(key = key_of_card(l, "build")).empty(); }, "the session's card",
                     90s)) << p.report();
  ASSERT_TRUE(hand_link(p, "korvane://session/v1?host=" + host + "&key=" + percent_encoded(key + "-gone")));
  told = p.wait([](const Look& l) {
    return l.shown("sessions-page") &&
           l.text("workspace-notice-text") ==
               "The session of this notification has ended or is not known on this device.";
  }, "the Sessions page telling the session is not known");
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(tmux.format("build", "#{session_attached}"), "0");

  ASSERT_TRUE(hand_link(p, "korvane://session/v1?host=" + host + "&key=" + percent_encoded(key)));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("tmux-window-area"); }, "the session's tab", 60s))
      << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return tmux.format("build", "#{session_attached}") == "1"; }, 60s, 100ms));
  p.screenshot("session-link-opened");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
