// An ssh_config brought in through File → Import…: the hosts' IdentityFile
// lines become their key files (the review names each, and says which is
// missing), and the imported host signs in with its key, no password asked.
// The sidebar's import button opens the same page.
#include <algorithm>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

// Drives an ssh_config import through the real window, from the typed path to a command typed into
// the remote shell. The test writes a config of two hosts that differ in their key file, one
// present and one absent, opens the import page from the sidebar and then from the menu, checks
// the review's lines, applies them and connects the first host. Steps wait for a state of the
// window and click on what that look found, so the order matters: the key exists before the config
// names it, and the host's id is read from the list before its connect button can be named.
class ImportKeyFile : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

// File → Import… chosen with the mouse; false when it is missing or dimmed.
bool file_import(Program& p) {
  auto l = p.look();
  if (!l) return false;
  p.click(*l, "menu-title-0");
  // Waiting for the entry as well as the menu means the find below has something to return.
  auto open = p.wait([](const Look& m) { return m.shown("app-menu") && m.find("menu.file.import", "app-menu"); },
                     "the File menu", 5s);
  if (!open) return false;
  const Item* entry = open->find("menu.file.import", "app-menu");
  if (!entry->enabled) {
    // The menu is open by now; Escape is sent so a false return does not leave it over the window.
    p.key("Escape");
    return false;
  }
  p.click(*entry);
  return true;
}

TEST_F(ImportKeyFile, FileMenuImportsKeyFilesThatSignIn) {
  RemoteUser far;
  // Made for the same account the config gives as User, since sshd accepts a key per account.
  const auto key = World::get().sshd().make_client_key(far.name());
  Program p(World::get(), "import-key-file");
  const auto config = p.home()->path() / "imported config";
  const std::string port = std::to_string(World::get().relay().port());
  // Nothing here creates this file, so the second host's IdentityFile leads nowhere.
  const std::string absent = (p.home()->path() / "keys" / "id_absent").string();
  ts::write_file(config, "Host far-keyed\n  HostName 127.0.0.1\n  Port " + port + "\n  User " + far.name() +
                             "\n  IdentityFile " + key.private_key.string() + "\nHost far-lacking\n  HostName 127.0.0.1\n"
                             "  Port " + port + "\n  User " + far.name() + "\n  IdentityFile " + absent + "\n");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();

  // With a tab in front the sidebar offers the import; its button opens the
  // import's path field, and Escape leaves it.
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  auto tab = p.wait([](const Look& l) { return l.shown("sidebar-import"); }, "the sidebar's import");
  ASSERT_TRUE(tab) << p.report();
  EXPECT_TRUE(tab->find("sidebar-import")->enabled);
  p.click(*tab, "sidebar-import");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field from the sidebar")) << p.report();
  p.screenshot("import-from-sidebar");
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("import-page"); }, "the import page left")) << p.report();
  p.click(*p.look(), "hosts");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list")) << p.report();

  ASSERT_TRUE(file_import(p)) << "File → Import… is not offered\n" << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field from the menu")) << p.report();
  p.type(config.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  std::vector<std::pair<std::string, std::string>> lines;
  // Titles and details are two parallel lists joined by index; the loop ends with the shorter one.
  const auto titles = review->all("import-line-title");
  const auto details = review->all("import-line-detail");
  for (std::size_t i = 0; i < titles.size() && i < details.size(); ++i) lines.emplace_back(titles[i]->text, details[i]->text);
  auto has = [&](const std::string& t, const std::string& d) {
    return std::ranges::find(lines, std::pair{t, d}) != lines.end();
  };
  EXPECT_TRUE(has("Key file · far-keyed", key.private_key.string())) << p.report();
  EXPECT_TRUE(has("Key file not found · far-lacking", absent)) << p.report();
  // A title still carrying the keyword would mean the line was reported as such instead of
  // becoming a key file.
  EXPECT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.first.find("IdentityFile") != std::string::npos; }), 0)
      << p.report();
  p.screenshot("import-key-files");
  p.click(*review, "apply-import");

  // The name alone is not enough: the click that follows needs the list in front and the wait
  // layer gone.
  auto listed = p.wait([](const Look& l) {
    bool keyed = false;
    for (const auto* n : l.starting("host-name-")) keyed |= n->text == "far-keyed";
    return l.shown("host-list-page") && keyed && !l.shown("wait-layer");
  }, "the imported hosts", 30s);
  ASSERT_TRUE(listed) << p.report();
  std::string id;
  // The id is what follows the prefix: "host-name-7" gives "7", and the button is then
  // "connect-7".
  for (const auto* n : listed->starting("host-name-"))
    if (n->text == "far-keyed") id = n->name.substr(std::string("host-name-").size());
  ASSERT_FALSE(id.empty()) << p.report();
  std::this_thread::sleep_for(500ms);  // the notice above the list settles
  // A new look after the pause, because the one from before may hold old positions.
  auto settled = p.look();
  ASSERT_TRUE(settled);
  p.click(*settled, "connect-" + id);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.trust_key()) << p.report();
  // The key signs in: the shell comes with no password question.
  auto shell = p.wait([](const Look& l) {
    return l.focused("terminal") && l.text("terminal").find("kv$") != std::string::npos;
  }, "the remote shell", 60s);
  ASSERT_TRUE(shell) << p.report();
  EXPECT_FALSE(shell->shown("credential"));
  const auto mark = "kv-keyed-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  // Checked in what the far side received, so an echo drawn only in the local terminal would not
  // pass.
  EXPECT_TRUE(ts::wait_until([&] { return far.received().find("echo " + mark) != std::string::npos; }, 20s, 100ms));
  // The server's own log names the method, which the missing password question alone does not
  // prove.
  EXPECT_NE(World::get().sshd().log().find("Accepted publickey for " + far.name()), std::string::npos);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
