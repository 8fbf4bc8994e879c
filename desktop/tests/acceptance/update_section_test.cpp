// The updates section of Settings → General for a copy started from an
// AppImage, against a loopback feed signed with the test build's key: no
// request before the user asks, an offer of the same version reads as up to
// date, a newer one is offered, a token changed by one byte and an older feed
// are refused; the answer to automatic checks is stored; an unreadable stored
// state is shown and reset.
#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/tests/acceptance/desk.h"
#include "update/tests/feed_server.h"
#include "update/tests/token_maker.h"

namespace korvane::acceptance {
namespace {

namespace ut = update::testing;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t lines(const fs::path& p) {
  auto s = read_all(p);
  return std::size_t(std::count(s.begin(), s.end(), '\n'));
}

// The AppImage channel of a feed offering `version`.
std::string feed(std::uint64_t seq, std::string_view version) {
  auto f = ut::feed_json(seq, ut::entry_json(version));
  f.replace(f.find("linux-x86_64"), 12, "linux-appimage-x86_64");
  return f;
}

void publish(const fs::path& file, const std::string& token) { std::ofstream(file, std::ios::trunc) << token; }

struct UpdateFeed {
  ts::TempDir dir{"kv-feed"};
  fs::path log = dir.path() / "requests";
  fs::path token = dir.path() / "version";
  fs::path appimage = dir.path() / "app" / "Korvane.AppImage";
  ut::Server server{{"--log", log.string()}};
  UpdateFeed() {
    fs::create_directories(appimage.parent_path());
    std::ofstream(appimage) << "running";
    std::ofstream(log) << "";
  }
  std::vector<std::string> env() const {
    return {"APPIMAGE=" + appimage.string(), "KORVANE_UPDATE_URL=" + server.url("/file" + token.string())};
  }
};

std::optional<Look> open_general(Program& p) {
  if (!p.wait([](const Look& l) { return l.shown("sidebar-settings"); }, "the workspace", 60s)) return std::nullopt;
  p.key("ctrl+shift+s");
  return p.wait([](const Look& l) { return l.shown("settings.general.about_title") && !l.shown("wait-layer"); },
                "the general page");
}

TEST(UpdateSection, ChecksOnlyWhenAskedAndTellsWhatTheFeedSaid) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  UpdateFeed f;
  publish(f.token, ut::make_token(feed(3, "1.0.0-beta.1")));
  Program p(World::get(), "update-section", {.env = f.env()});
  ASSERT_TRUE(open_general(p)) << p.report();
  auto page = p.wait([](const Look& l) { return l.shown("update-check-now") && l.find("update-check-now")->enabled; },
                     "the update controls");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("update-version"), "Version 1.0.0-beta.1");
  EXPECT_EQ(page->text("update-last-checked"), "Not checked yet");
  EXPECT_NE(page->text("update-check-hint").find("AppImage"), std::string::npos) << page->text("update-check-hint");
  // Unanswered consent: the start asked nothing of the network.
  EXPECT_EQ(lines(f.log), 0u) << read_all(f.log);

  // The feed offers the running version: up to date.
  p.click(*page, "update-check-now");
  auto same = p.wait([](const Look& l) { return l.shown("update-up-to-date"); }, "up to date");
  ASSERT_TRUE(same) << p.report();
  EXPECT_EQ(same->text("update-up-to-date"), "Korvane 1.0.0-beta.1 is the newest version.");
  EXPECT_TRUE(same->text("update-last-checked").starts_with("Last checked today at ")) << same->text("update-last-checked");
  EXPECT_FALSE(same->shown("update-available"));
  EXPECT_EQ(read_all(f.log), "GET /file" + f.token.string() + " HTTP/1.1\n");

  // A newer version is offered.
  publish(f.token, ut::make_token(feed(4, "1.0.0")));
  p.click(*same, "update-check-now");
  auto offered = p.wait([](const Look& l) { return l.shown("update-available"); }, "the offer");
  ASSERT_TRUE(offered) << p.report();
  EXPECT_EQ(offered->text("update-available"), "Korvane 1.0.0 is available");
  EXPECT_FALSE(offered->shown("update-up-to-date"));
  EXPECT_FALSE(offered->shown("update-failed"));
  p.screenshot("update-offered");

  // A token changed by one byte, then an older feed: both refused.
  auto forged = ut::make_token(feed(5, "1.0.1"));
  forged[20] = forged[20] == 'A' ? 'B' : 'A';
  for (const auto& token : {forged, ut::make_token(feed(2, "1.0.2"))}) {
    publish(f.token, token);
    const auto before = lines(f.log);
    auto now = p.look();
    ASSERT_TRUE(now) << p.report();
    p.click(*now, "update-check-now");
    auto refused = p.wait(
        [](const Look& l) { return l.shown("update-failed") && l.find("update-check-now")->enabled; }, "the refusal");
    ASSERT_TRUE(refused) << p.report();
    EXPECT_EQ(refused->text("update-failed"), "The update information could not be read. Try again later.");
    EXPECT_EQ(lines(f.log), before + 1);
    // What was accepted before stays offered.
    EXPECT_EQ(refused->text("update-available"), "Korvane 1.0.0 is available");
  }
  p.screenshot("update-refused");

  // Yes to automatic checks: stored.
  auto now = p.look();
  ASSERT_TRUE(now) << p.report();
  const auto before = lines(f.log);
  p.click(*now, "update-check");
  const auto state = p.home()->path() / ".local/share/korvane/update.json";
  auto automatic = [&] {
    auto j = nlohmann::json::parse(read_all(state), nullptr, false);
    return j.is_object() && j.value("automatic", false);
  };
  EXPECT_TRUE(p.wait([&](const Look&) { return automatic(); }, "the stored answer")) << read_all(state);
  // Checked a moment ago: the next automatic check is a day away.
  EXPECT_EQ(lines(f.log), before);
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST(UpdateSection, AnUnreadableStateIsShownAndReset) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  UpdateFeed f;
  publish(f.token, ut::make_token(feed(3, "1.0.0")));
  auto home = std::make_shared<Home>();
  const auto state = home->path() / ".local/share/korvane/update.json";
  fs::create_directories(state.parent_path());
  std::ofstream(state) << "{\"v\":1,";  // torn
  Program p(World::get(), "update-unreadable", {.env = f.env(), .home = home});
  ASSERT_TRUE(open_general(p)) << p.report();
  auto page = p.wait([](const Look& l) { return l.shown("update-unreadable"); }, "the unreadable line");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("update-unreadable"), "The update settings cannot be read.");
  EXPECT_FALSE(page->shown("update-check-now"));
  p.screenshot("update-unreadable");
  p.click(*page, "update-reset");
  auto reset = p.wait([](const Look& l) { return l.shown("update-check-now") && !l.shown("update-unreadable"); },
                      "the controls after the reset");
  ASSERT_TRUE(reset) << p.report();
  EXPECT_EQ(reset->text("update-last-checked"), "Not checked yet");
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(lines(f.log), 0u);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
