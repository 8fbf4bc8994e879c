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

// The question about automatic checks a copy with a checker asks at its first
// start, answered with a click; the look after it closed.
std::optional<Look> answer_start_question(Program& p, bool yes) {
  auto ask = p.wait([](const Look& l) { return l.shown("dialog.update_ask.yes") && !l.shown("lock-screen"); },
                    "the question about automatic checks", 60s);
  if (!ask) return std::nullopt;
  EXPECT_EQ(ask->text("dialog-title"), "Check for updates automatically?");
  EXPECT_EQ(ask->text("dialog.update_ask.no"), "No, thanks");
  p.click(*ask, yes ? "dialog.update_ask.yes" : "dialog.update_ask.no");
  return p.wait([](const Look& l) { return !l.shown("dialog.update_ask.yes"); }, "the question closed");
}

std::optional<Look> open_general(Program& p, bool first_start = false) {
  if (!p.wait([](const Look& l) { return l.shown("sidebar-settings"); }, "the workspace", 60s)) return std::nullopt;
  if (first_start && !answer_start_question(p, false)) return std::nullopt;
  p.key("ctrl+shift+s");
  return p.wait([](const Look& l) { return l.shown("settings.general.about_title") && !l.shown("wait-layer"); },
                "the general page");
}

TEST(UpdateSection, ChecksOnlyWhenAskedAndTellsWhatTheFeedSaid) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  UpdateFeed f;
  publish(f.token, ut::make_token(feed(3, "1.0.0-beta.1")));
  Program p(World::get(), "update-section", {.env = f.env()});
  ASSERT_TRUE(open_general(p, true)) << p.report();
  auto page = p.wait([](const Look& l) { return l.shown("update-check-now") && l.find("update-check-now")->enabled; },
                     "the update controls");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("update-version"), "Version 1.0.0-beta.1");
  EXPECT_EQ(page->text("update-last-checked"), "Not checked yet");
  EXPECT_NE(page->text("update-check-hint").find("AppImage"), std::string::npos) << page->text("update-check-hint");
  // A copy with its own checker says so in the about block's privacy line.
  EXPECT_NE(page->text("about-privacy").find("the update check is the only request to us"), std::string::npos)
      << page->text("about-privacy");
  // "No" to automatic checks: the start asked nothing of the network.
  EXPECT_EQ(lines(f.log), 0u) << read_all(f.log);

  // The feed offers the running version: up to date.
  p.click(*page, "update-check-now");
  auto same = p.wait([](const Look& l) { return l.shown("update-up-to-date"); }, "up to date");
  ASSERT_TRUE(same) << p.report();
  EXPECT_EQ(same->text("update-up-to-date"), "Korvane 1.0.0-beta.1 is the newest version.");
  EXPECT_TRUE(same->text("update-last-checked").starts_with("Last checked today at ")) << same->text("update-last-checked");
  EXPECT_FALSE(same->shown("update-available"));
  EXPECT_EQ(read_all(f.log), "GET /file" + f.token.string() + " HTTP/1.1\n");
  // The feed announces security updates until 06/2032, later than the build's 12/2031: the about block follows it.
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("support-until") == "Security updates for this version until 06/2032"; },
                     "the feed's support month in the about block")) << p.report();

  // A newer version is offered.
  publish(f.token, ut::make_token(feed(4, "1.0.0")));
  p.click(*same, "update-check-now");
  auto offered = p.wait([](const Look& l) { return l.shown("update-available"); }, "the offer");
  ASSERT_TRUE(offered) << p.report();
  EXPECT_EQ(offered->text("update-available"), "Korvane 1.0.0 is available");
  EXPECT_FALSE(offered->shown("update-up-to-date"));
  EXPECT_FALSE(offered->shown("update-failed"));
  // The offer the check found opens the dialog; Later leaves the page as it was.
  auto dialog = p.wait([](const Look& l) { return l.shown("update-dialog") && l.shown("dialog.update.later"); },
                       "the update dialog");
  ASSERT_TRUE(dialog) << p.report();
  EXPECT_EQ(dialog->text("dialog-title"), "Korvane 1.0.0 is available");
  p.screenshot("update-offered");
  p.click(*dialog, "dialog.update.later");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("update-dialog"); }, "the dialog closed")) << p.report();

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

// The first start of a copy that takes updates asks whether to check by
// itself, after the vault's own question (never pushing it aside). Yes checks
// at once and the offer found opens the update dialog.
TEST(UpdateQuestion, AfterTheVaultsQuestionAYesChecksAtOnce) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  UpdateFeed f;
  publish(f.token, ut::make_token(feed(3, "1.0.0")));
  // No Secret Service: the vault asks for a new password.
  auto env = f.env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/korvane-no-bus");
  Program p(World::get(), "update-ask-yes", {.env = env});
  auto create = p.wait([](const Look& l) { return l.shown("create-vault-dialog") && l.focused("vault-password-0"); },
                       "the new vault's password question", 60s);
  ASSERT_TRUE(create) << p.report();
  EXPECT_FALSE(create->shown("dialog.update_ask.yes"));
  const std::string password = "long enough to count 42";
  p.type(password);
  p.click(*create, "vault-password-1");
  p.type(password + "\n");
  auto ask = p.wait([](const Look& l) { return l.shown("dialog.update_ask.yes") && !l.shown("lock-screen"); },
                    "the question after the vault's", 60s);
  ASSERT_TRUE(ask) << p.report();
  EXPECT_EQ(ask->text("dialog-title"), "Check for updates automatically?");
  EXPECT_EQ(ask->text("prompt-detail-0"),
            "Korvane can look once a day whether a new version exists. It sends nothing but the version number.");
  EXPECT_EQ(ask->text("dialog.update_ask.yes"), "Check automatically");
  EXPECT_TRUE(fs::exists(p.home()->path() / ".local/share/korvane")) << p.report();
  EXPECT_EQ(lines(f.log), 0u) << read_all(f.log);
  p.screenshot("update-ask");
  p.click(*ask, "dialog.update_ask.yes");
  auto offered = p.wait([](const Look& l) { return l.shown("update-dialog") && l.shown("dialog.update.download"); },
                        "the update dialog of the check", 60s);
  ASSERT_TRUE(offered) << p.report();
  EXPECT_EQ(offered->text("dialog-title"), "Korvane 1.0.0 is available");
  EXPECT_EQ(read_all(f.log), "GET /file" + f.token.string() + " HTTP/1.1\n");
  const auto state = nlohmann::json::parse(read_all(p.home()->path() / ".local/share/korvane/update.json"), nullptr, false);
  EXPECT_EQ(state.value("automatic", false), true) << state.dump();
  p.screenshot("update-ask-offer");
  EXPECT_EQ(p.qml_warnings(), "");
}

// No: nothing is asked of the feed, then or at the next start, which asks
// nothing again.
TEST(UpdateQuestion, ANoNeverReachesTheFeed) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  UpdateFeed f;
  publish(f.token, ut::make_token(feed(3, "1.0.0")));
  auto home = std::make_shared<Home>();
  const auto state = home->path() / ".local/share/korvane/update.json";
  {
    Program p(World::get(), "update-ask-no", {.env = f.env(), .home = home});
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("sidebar-settings"); }, "the workspace", 60s)) << p.report();
    ASSERT_TRUE(answer_start_question(p, false)) << p.report();
    EXPECT_TRUE(p.wait([&](const Look&) { return nlohmann::json::parse(read_all(state), nullptr, false)
                                                     .value("automatic", true) == false; },
                       "the stored no"))
        << read_all(state);
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program p(World::get(), "update-ask-no-again", {.env = f.env(), .home = home});
  ASSERT_TRUE(open_general(p)) << p.report();
  // The start has ended once the line no longer says it checks.
  auto page = p.wait([](const Look& l) { return l.text("update-last-checked") == "Not checked yet"; },
                     "the start's rules applied");
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("dialog.update_ask.yes"));
  EXPECT_EQ(lines(f.log), 0u) << read_all(f.log);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A yes through the switch checks at once; a feed that cannot be had is
// told in the settings' error line (and the section's failure line), and the
// next answer takes the line away again.
TEST(UpdateSection, AYesThatFailsIsToldInTheSettingsErrorLine) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  UpdateFeed f;
  // Nothing published: the feed answers 404.
  Program p(World::get(), "update-answer-fails", {.env = f.env()});
  auto page = open_general(p, true);
  ASSERT_TRUE(page) << p.report();
  page = p.wait([](const Look& l) { return l.shown("update-check") && l.shown("update-check-now"); }, "the update controls");
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("settings-error"));
  EXPECT_EQ(lines(f.log), 0u) << read_all(f.log);
  p.click(*page, "update-check");
  const std::string failed = "The update server could not be reached. Check your connection.";
  auto told = p.wait([&](const Look& l) { return l.text("settings-error") == failed; }, "the answer's failure", 60s);
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(told->text("update-failed"), failed);
  // The yes reached the feed once.
  EXPECT_EQ(read_all(f.log), "GET /file" + f.token.string() + " HTTP/1.1\n");
  p.screenshot("update-answer-failed");
  // Off again: a new answer clears the old failure.
  p.click(*told, "update-check");
  auto cleared = p.wait([](const Look& l) { return !l.shown("settings-error"); }, "the error line cleared");
  ASSERT_TRUE(cleared) << p.report();
  EXPECT_EQ(lines(f.log), 1u) << read_all(f.log);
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

namespace korvane::acceptance {
namespace {

std::string sha256_hex(const fs::path& p) {
  std::string out;
  if (FILE* f = ::popen(("sha256sum '" + p.string() + "'").c_str(), "r")) {
    char buf[65] = {};
    if (std::fread(buf, 1, 64, f) == 64) out = buf;
    ::pclose(f);
  }
  return out;
}

// The install script's layout in a temporary folder, running a link of the
// build's program as its version 1.0.0-beta.1.
struct VersionedInstall {
  ts::TempDir dir{"kv-layout"};
  fs::path root = dir.path() / "korvane";
  fs::path running = root / "versions/1.0.0-beta.1/bin/korvane-desktop";
  fs::path marker = dir.path() / "restarted";
  VersionedInstall() {
    fs::create_directories(running.parent_path());
    std::error_code ec;
    fs::create_hard_link(KORVANE_DESKTOP_EXE, running, ec);
    if (ec) fs::copy_file(KORVANE_DESKTOP_EXE, running);
    std::ofstream(root / "install.json") << R"({"kind":"script"})";
    fs::create_directory_symlink("versions/1.0.0-beta.1", root / "current");
  }
};

// A package of version `version` whose program is a stub that notes its start.
fs::path make_package(const fs::path& dir, std::string_view version, const fs::path& marker) {
  const fs::path pkg = dir / ("korvane-" + std::string(version) + ".tar.gz");
  const std::string stub = "#!/bin/sh\\necho restarted > " + marker.string() + "\\n";
  const std::string py = "import io, tarfile; s = b'" + stub + "'; t = tarfile.open('" + pkg.string() +
                         "', 'w:gz'); i = tarfile.TarInfo('korvane-" + std::string(version) +
                         "/bin/korvane-desktop'); i.size = len(s); i.mode = 0o755; t.addfile(i, io.BytesIO(s)); "
                         "t.close()";
  EXPECT_EQ(std::system(("python3 -c \"" + py + "\"").c_str()), 0);
  return pkg;
}

std::string versioned_feed(std::uint64_t seq, std::string_view version, const std::string& url,
                           const std::string& sha256, std::uint64_t size) {
  const std::string entry = R"({"version":")" + std::string(version) +
                            R"(","released_at":1767225600000,"security":false,"url":")" + url + R"(","sha256":")" +
                            sha256 + R"(","size":)" + std::to_string(size) +
                            R"(,"notes_url":{"en":"https://updates.example/notes"}})";
  return ut::feed_json(seq, entry);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdateDialog, AVersionedInstallDownloadsChecksInstallsAndRestarts) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  VersionedInstall inst;
  ts::TempDir files("kv-feed");
  const fs::path log = files.path() / "requests", token = files.path() / "version";
  std::ofstream(log) << "";
  ut::Server server{{"--log", log.string()}};
  const fs::path good = make_package(files.path(), "1.0.0", inst.marker);
  const std::string digest = sha256_hex(good);
  ASSERT_EQ(digest.size(), 64u);
  // The same bytes with one changed: the size matches, the digest does not.
  const fs::path bad = files.path() / "corrupted.tar.gz";
  std::string bytes = read_all(good);
  bytes[bytes.size() / 2] ^= 0x01;
  std::ofstream(bad, std::ios::binary) << bytes;
  publish(token, ut::make_token(versioned_feed(3, "1.0.0", server.url("/file" + bad.string()), digest, bytes.size())));

  Program p(World::get(), "update-versioned",
            {.env = {"APPIMAGE=", "KORVANE_UPDATE_URL=" + server.url("/file" + token.string())}, .exe = inst.running});
  ASSERT_TRUE(open_general(p, true)) << p.report();
  auto page = p.wait([](const Look& l) { return l.shown("update-check-now") && l.find("update-check-now")->enabled; },
                     "the update controls");
  ASSERT_TRUE(page) << p.report();
  EXPECT_EQ(page->text("update-check-hint").find("AppImage"), std::string::npos) << page->text("update-check-hint");
  p.click(*page, "update-check-now");
  auto offered = p.wait([](const Look& l) { return l.shown("update-show"); }, "the offer");
  ASSERT_TRUE(offered) << p.report();
  EXPECT_EQ(offered->text("update-available"), "Korvane 1.0.0 is available");

  // The corrupted download: refused with the failure line, nothing installed.
  auto dialog = p.wait([](const Look& l) { return l.shown("update-dialog") && l.shown("dialog.update.install"); },
                       "the update dialog");
  ASSERT_TRUE(dialog) << p.report();
  EXPECT_EQ(dialog->text("dialog-title"), "Korvane 1.0.0 is available");
  EXPECT_EQ(dialog->text("update-paragraph-0"), "Signature verified");
  EXPECT_TRUE(dialog->shown("dialog.update.later"));
  p.click(*dialog, "dialog.update.install");
  const std::string mismatch = "The downloaded file does not match the published checksum and was deleted.";
  auto refused = p.wait([](const Look& l) { return l.shown("dialog-notice") && l.shown("dialog.update.install"); },
                        "the refused download", 60s);
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("dialog-notice"), mismatch);
  EXPECT_EQ(refused->text("update-download-failed"), mismatch);
  p.screenshot("download-refused");
  EXPECT_EQ(names_in(inst.root / "versions"), std::vector<std::string>{"1.0.0-beta.1"});
  EXPECT_EQ(fs::read_symlink(inst.root / "current"), fs::path("versions/1.0.0-beta.1"));
  EXPECT_NE(read_all(log).find("GET /file" + bad.string() + " HTTP/1.1\n"), std::string::npos) << read_all(log);

  // Later closes it; the page keeps the failure line.
  p.click(*refused, "dialog.update.later");
  auto closed = p.wait([](const Look& l) { return !l.shown("update-dialog"); }, "the dialog closed");
  ASSERT_TRUE(closed) << p.report();
  EXPECT_EQ(closed->text("update-download-failed"), mismatch);

  // The feed now names the intact package: installed beside the running version.
  publish(token, ut::make_token(versioned_feed(4, "1.0.0", server.url("/file" + good.string()), digest,
                                               fs::file_size(good))));
  p.click(*closed, "update-check-now");
  auto again = p.wait([](const Look& l) { return l.shown("update-show") && l.find("update-check-now")->enabled; },
                      "the offer again");
  ASSERT_TRUE(again) << p.report();
  dialog = p.wait([](const Look& l) { return l.shown("dialog.update.install"); }, "the update dialog again");
  ASSERT_TRUE(dialog) << p.report();
  EXPECT_EQ(dialog->text("dialog-notice"), mismatch);
  p.click(*dialog, "dialog.update.install");
  auto installed = p.wait([](const Look& l) { return l.shown("dialog.update.restart"); }, "the installed state", 90s);
  ASSERT_TRUE(installed) << p.report();
  EXPECT_EQ(installed->text("update-state-line"), "Version 1.0.0 is installed. It starts the next time.");
  EXPECT_FALSE(installed->shown("dialog-notice"));
  EXPECT_EQ(installed->text("update-download-failed"), "");
  p.screenshot("installed");
  const fs::path program = inst.root / "versions/1.0.0/bin/korvane-desktop";
  EXPECT_EQ(read_all(program), "#!/bin/sh\necho restarted > " + inst.marker.string() + "\n");
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(inst.root / "current"), fs::path("versions/1.0.0"));
  // The running version stays; no download is left lying about.
  EXPECT_EQ(names_in(inst.root / "versions"), (std::vector<std::string>{"1.0.0", "1.0.0-beta.1"}));
  EXPECT_EQ(p.qml_warnings(), "");

  // Restart now: the program saves, quits and runs the new version in its place.
  p.click(*installed, "dialog.update.restart");
  EXPECT_TRUE(ts::wait_until([&] { return fs::exists(inst.marker) && !p.running(); }, 60s)) << p.report();
  EXPECT_EQ(read_all(inst.marker), "restarted\n");
}

// Runs `inst`'s program against a feed offering the intact package of 1.0.0,
// answers the start's question with no, and installs the offer from the
// dialog; the look of the installed state.
std::optional<Look> install_offer(Program& p) {
  if (!open_general(p, true)) return std::nullopt;
  auto page = p.wait([](const Look& l) { return l.shown("update-check-now") && l.find("update-check-now")->enabled; },
                     "the update controls");
  if (!page) return std::nullopt;
  p.click(*page, "update-check-now");
  auto dialog = p.wait([](const Look& l) { return l.shown("dialog.update.install"); }, "the update dialog");
  if (!dialog) return std::nullopt;
  p.click(*dialog, "dialog.update.install");
  return p.wait([](const Look& l) { return l.shown("dialog.update.restart"); }, "the installed state", 90s);
}

// With a shell running, the restart asks first as quitting does: "keep" keeps
// the program (and drops the restart), quitting starts the new version.
TEST(UpdateDialog, TheRestartWaitsForTheQuitQuestion) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  VersionedInstall inst;
  ts::TempDir files("kv-feed");
  const fs::path log = files.path() / "requests", token = files.path() / "version";
  std::ofstream(log) << "";
  ut::Server server{{"--log", log.string()}};
  const fs::path good = make_package(files.path(), "1.0.0", inst.marker);
  publish(token, ut::make_token(versioned_feed(3, "1.0.0", server.url("/file" + good.string()), sha256_hex(good),
                                               fs::file_size(good))));
  Program p(World::get(), "update-restart-asks",
            {.env = {"APPIMAGE=", "KORVANE_UPDATE_URL=" + server.url("/file" + token.string())}, .exe = inst.running});
  auto installed = install_offer(p);
  ASSERT_TRUE(installed) << p.report();
  EXPECT_EQ(fs::read_symlink(inst.root / "current"), fs::path("versions/1.0.0"));
  p.click(*installed, "dialog.update.later");
  auto closed = p.wait([](const Look& l) { return !l.shown("update-dialog"); }, "the dialog closed");
  ASSERT_TRUE(closed) << p.report();
  // The section tells it is installed and waits for a restart, not that it is available.
  EXPECT_EQ(closed->text("update-available"), "Version 1.0.0 is installed. It starts the next time.");
  EXPECT_EQ(closed->text("update-show"), "Restart now");

  p.click(*closed, "close-settings");
  auto hosts = p.wait([](const Look& l) { return l.shown("new-session") && !l.shown("settings-page"); }, "back to the app");
  ASSERT_TRUE(hosts) << p.report();
  p.new_local_tab(*hosts);
  auto shell = p.wait_prompt(60s);
  ASSERT_TRUE(shell) << p.report();
  // Back to the offer: it is still installed, and Restart now asks first.
  p.key("ctrl+shift+s");
  auto again = p.wait([](const Look& l) { return l.shown("update-show"); }, "the general page");
  ASSERT_TRUE(again) << p.report();
  auto ask_restart = [&](const Look& page) -> std::optional<Look> {
    // A click on a page still being laid out may miss: clicked again then.
    std::optional<Look> dialog;
    for (int i = 0; i < 3 && !dialog; ++i) {
      auto now = i == 0 ? std::optional<Look>(page) : p.look();
      if (!now || !now->find("update-show")) return std::nullopt;
      p.click(*now, "update-show");
      dialog = p.wait([](const Look& l) { return l.shown("dialog.update.restart"); }, "the installed dialog", 10s);
    }
    if (!dialog) return std::nullopt;
    EXPECT_EQ(dialog->text("update-state-line"), "Version 1.0.0 is installed. It starts the next time.");
    p.click(*dialog, "dialog.update.restart");
    return p.wait([](const Look& l) { return l.shown("dialog.close_sessions.keep"); }, "the quit question");
  };
  auto asked = ask_restart(*again);
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("dialog-title"), "Close 1 live session?");
  p.screenshot("update-restart-asks");
  p.click(*asked, "dialog.close_sessions.keep");
  auto kept = p.wait([](const Look& l) { return !l.shown("dialog.close_sessions.keep"); }, "the question closed");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_TRUE(p.running());
  EXPECT_FALSE(fs::exists(inst.marker));

  // Asked again and answered with quit: the new version starts.
  auto page = p.wait([](const Look& l) { return l.shown("update-show"); }, "the general page again");
  ASSERT_TRUE(page) << p.report();
  asked = ask_restart(*page);
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "dialog.close_sessions.confirm");
  EXPECT_TRUE(ts::wait_until([&] { return fs::exists(inst.marker) && !p.running(); }, 60s)) << p.report();
  EXPECT_EQ(read_all(inst.marker), "restarted\n");
}

// A copy started from an AppImage downloads the new one beside it, checked
// and executable; "Show in folder" hands that folder to the system's opener.
TEST(UpdateDialog, AnAppImageIsDownloadedBesideTheRunningOneAndItsFolderShown) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  UpdateFeed f;
  const std::string image = "#!/bin/sh\necho new AppImage\n" + std::string(300000, 'x');
  const fs::path package = f.dir.path() / "Korvane-1.0.0-x86_64.AppImage";
  std::ofstream(package, std::ios::binary) << image;
  const std::string digest = sha256_hex(package);
  auto entry = R"({"version":"1.0.0","released_at":1767225600000,"security":false,"url":")" +
               f.server.url("/file" + package.string()) + R"(","sha256":")" + digest +
               R"(","size":)" + std::to_string(image.size()) + R"(,"notes_url":{"en":"https://updates.example/notes"}})";
  auto feed_text = ut::feed_json(3, entry);
  feed_text.replace(feed_text.find("linux-x86_64"), 12, "linux-appimage-x86_64");
  publish(f.token, ut::make_token(feed_text));
  // The system's opener: a stub that notes what it was given.
  UrlRecorder opener;
  auto env = f.env();
  for (auto& e : opener.env()) env.push_back(e);
  Program p(World::get(), "update-appimage", {.env = env});
  ASSERT_TRUE(open_general(p, true)) << p.report();
  auto page = p.wait([](const Look& l) { return l.shown("update-check-now") && l.find("update-check-now")->enabled; },
                     "the update controls");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "update-check-now");
  auto dialog = p.wait([](const Look& l) { return l.shown("dialog.update.download"); }, "the update dialog");
  ASSERT_TRUE(dialog) << p.report();
  EXPECT_EQ(dialog->text("update-paragraph-0"), "AppImage signature verified");
  p.click(*dialog, "dialog.update.download");
  auto ready = p.wait([](const Look& l) { return l.shown("dialog.update.show_folder"); }, "the saved AppImage", 60s);
  ASSERT_TRUE(ready) << p.report();
  const fs::path saved = f.appimage.parent_path() / "Korvane-1.0.0-x86_64.AppImage";
  EXPECT_EQ(ready->text("update-state-line"), "The new AppImage is ready at " + saved.string() + ".");
  EXPECT_EQ(read_all(saved), image);
  EXPECT_EQ(fs::status(saved).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_all(f.appimage), "running");
  EXPECT_FALSE(fs::exists(saved.string() + ".part"));
  EXPECT_TRUE(ready->shown("action.dismiss"));
  p.screenshot("update-appimage-ready");
  p.click(*ready, "dialog.update.show_folder");
  EXPECT_TRUE(ts::wait_until([&] { return opener.opened().find(f.appimage.parent_path().string()) != std::string::npos; },
                             30s))
      << opener.opened() << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
