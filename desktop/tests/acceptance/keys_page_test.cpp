// The keys page as used: an Ed25519 key made on the page, its public line
// copied to the clipboard and put into the server's authorized_keys, the key
// chosen for a host in the host editor, and the connection signs in with it
// (sshd logs the key's fingerprint). Then an encrypted key file is imported:
// its passphrase is asked once, a wrong one is refused without a second
// question, the right one brings the key in with ssh-keygen's fingerprint.
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class KeysPage : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
    KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen").has_value(), "ssh-keygen");
  }
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// What the window holds on the clipboard, read as another program reads it.
std::string clipboard() {
  auto r = ts::run({"xclip", "-o", "-selection", "clipboard"}, std::nullopt, World::get().x().env(), 10s);
  return r.status == 0 ? r.output : std::string();
}

// `ssh-keygen -l` of a public key file.
std::string keygen_listing(const fs::path& pub) {
  auto r = ts::run({"ssh-keygen", "-l", "-f", pub.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  return trimmed(r.output);
}

// A record id's text: 36 characters of hex digits and dashes.
bool is_id(const std::string& s) {
  return s.size() == 36 && s.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// The row of the list whose name is `name`.
const Item* key_row(const Look& l, const std::string& name) {
  for (const auto* it : l.starting("key-row-"))
    if (it->text == name) return it;
  return nullptr;
}

TEST_F(KeysPage, CreatedKeySignsInAndEncryptedFileAsksOnce) {
  RemoteUser far;
  Program p(World::get(), "keys");
  HostSteps steps{p, far};
  auto& sshd = World::get().sshd();
  ASSERT_TRUE(steps.add_host("far-keys", World::get().relay().port(), false)) << p.report();
  auto host_id = [](const Look& l) -> std::string {
    for (const auto* it : l.starting("host-name-"))
      if (it->text == "far-keys") return it->name.substr(std::string("host-name-").size());
    return {};
  };
  auto listed = p.wait([&](const Look& l) { return l.shown("host-list-page") && !host_id(l).empty(); },
                       "the saved host in the list");
  ASSERT_TRUE(listed) << p.report();
  const std::string edit_host = "edit-" + host_id(*listed);

  // The sidebar's Keys: the page, empty, its new-key form with the name field taking the keys.
  p.click(*listed, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("keys-empty"); }, "the empty keys page");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "new-key");
  auto form = p.wait([](const Look& l) { return l.focused("new-key-name-input"); }, "the name field focused");
  ASSERT_TRUE(form) << p.report();
  EXPECT_TRUE(form->find("key-type-0")->text == "Ed25519");
  p.type("journey key");
  p.click(*form, "generate-key");
  // A fresh vault keeps no secret before its recovery words are written
  // down: the words shown, three asked back, then the key is made.
  auto intro = p.wait([](const Look& l) { return l.shown("show-recovery"); }, "the recovery words asked for");
  ASSERT_TRUE(intro) << p.report();
  EXPECT_FALSE(intro->shown("new-key-panel"));
  p.click(*intro, "show-recovery");
  auto shown = p.wait([](const Look& l) { return l.shown("recovery-word-23"); }, "the 24 words");
  ASSERT_TRUE(shown) << p.report();
  std::vector<std::string> words;
  for (int i = 0; i < 24; ++i) {
    const auto t = shown->text("recovery-word-" + std::to_string(i));
    words.push_back(t.substr(t.find(". ") + 2));
  }
  p.click(*shown, "check-words");
  auto check = p.wait([](const Look& l) { return l.shown("recovery-label-2") && l.focused("recovery-field-0"); },
                      "three words asked back");
  ASSERT_TRUE(check) << p.report();
  EXPECT_FALSE(check->shown("recovery-word-0")) << "the words stay on the screen during their check";
  for (int i = 0; i < 3; ++i) {
    const auto label = check->text("recovery-label-" + std::to_string(i));  // "Word 7"
    const int number = std::stoi(label.substr(label.rfind(' ') + 1));
    p.type(words.at(std::size_t(number - 1)) + "\n");
  }
  auto made = p.wait([](const Look& l) { return l.text("key-detail-name") == "journey key" && key_row(l, "journey key"); },
                     "the new key selected");
  ASSERT_TRUE(made) << p.report();
  EXPECT_FALSE(made->shown("new-key-panel"));
  EXPECT_EQ(made->text("keys-notice"), "Key created");
  const std::string listing = made->text("key-detail-fingerprint");

  // Copy: the clipboard holds the public line; ssh-keygen lists it as the page does.
  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string line = trimmed(clipboard());
  ASSERT_EQ(line.rfind("ssh-ed25519 ", 0), 0u) << line;
  ts::TempDir dir{"kv-keys"};
  ts::write_file(dir.path() / "made.pub", line + "\n");
  EXPECT_EQ(listing, keygen_listing(dir.path() / "made.pub"));
  sshd.authorize(far.name(), line);

  // The host editor: the key chosen for the host, then connect.
  p.click(*made, "hosts");
  auto hosts = p.wait([&](const Look& l) { return l.shown(edit_host); }, "the host list");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, edit_host);
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "choose-sign-in");
  auto auth = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in choices");
  ASSERT_TRUE(auth) << p.report();
  p.click(*auth, "use-key");
  // The vault's one key, offered by its id.
  auto vault_key = [](const Look& l) -> const Item* {
    for (const auto* it : l.starting("host-key-"))
      if (it->visible && is_id(it->name.substr(std::string("host-key-").size()))) return it;
    return nullptr;
  };
  auto keys = p.wait([&](const Look& l) { return vault_key(l) != nullptr; }, "the vault's key offered");
  ASSERT_TRUE(keys) << p.report();
  p.click(*vault_key(*keys));
  // The chooser closed again: the form's buttons come back into the window.
  p.click(*keys, "choose-sign-in");
  auto chosen = p.wait([](const Look& l) {
    const auto* b = l.find("save-connect");
    return b && b->visible && !l.shown("host-keys") && b->y + b->h <= l.wh;
  }, "the key chosen");
  ASSERT_TRUE(chosen) << p.report();
  const auto log_from = sshd.log().size();
  p.click(*chosen, "save-connect");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  // "256 SHA256:... comment (ED25519)": the second field.
  std::istringstream fields(listing);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << listing;
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find("Accepted publickey for " + far.name()), std::string::npos) << accepted;
  EXPECT_NE(accepted.find(fingerprint), std::string::npos) << fingerprint << "\n" << accepted;

  // Back on the page, the row names the host it is assigned to.
  auto shell = p.look();
  ASSERT_TRUE(shell);
  p.click(*shell, "nav-keys");
  auto assigned = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("key-0-host-0"); }, "the assigned host");
  ASSERT_TRUE(assigned) << p.report();
  EXPECT_EQ(assigned->text("key-0-host-0"), "far-keys");

  // An encrypted key file in ~/.ssh, offered by the chooser.
  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-a", "16", "-N", "pw", "-C", "journey@file", "-f",
                      (ssh_dir / "id_journey").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  const std::string file_listing = keygen_listing(ssh_dir / "id_journey.pub");

  // A wrong passphrase: asked once, refused, no second question.
  for (const std::string& passphrase : {std::string("not-it"), std::string("pw")}) {
    auto now = p.look();
    ASSERT_TRUE(now);
    p.click(*now, "import-key");
    auto chooser = p.wait([](const Look& l) { return l.shown("key-file-id_journey"); }, "the key file offered");
    ASSERT_TRUE(chooser) << p.report();
    p.click(*chooser, "key-file-id_journey");
    p.click(*chooser, "import-key-submit");
    auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                        "the passphrase question");
    ASSERT_TRUE(asked) << p.report();
    p.type(passphrase + "\n");
    if (passphrase != "pw") {
      auto refused = p.wait([](const Look& l) {
        return !l.shown("prompt-dialog") && !l.text("keys-notice").empty() && l.shown("import-key-panel");
      }, "the refusal");
      ASSERT_TRUE(refused) << p.report();
      // Nothing asks again.
      std::this_thread::sleep_for(1s);
      auto later = p.look();
      ASSERT_TRUE(later);
      EXPECT_FALSE(later->shown("prompt-dialog"));
      EXPECT_FALSE(key_row(*later, "id_journey"));
      continue;
    }
    auto imported = p.wait([](const Look& l) {
      return !l.shown("prompt-dialog") && l.text("keys-notice") == "The key is imported." && key_row(l, "id_journey");
    }, "the imported key");
    ASSERT_TRUE(imported) << p.report();
    EXPECT_EQ(imported->text("key-detail-fingerprint"), file_listing);
  }
  p.screenshot("keys-page");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
