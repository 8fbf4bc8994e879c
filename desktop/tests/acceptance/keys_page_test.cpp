// The keys page as used: an Ed25519 key made on the page, its public line
// copied to the clipboard and put into the server's authorized_keys, the key
// chosen for a host in the host editor, and the connection signs in with it
// (sshd logs the key's fingerprint). A file that holds no key is refused as
// such. Then an encrypted key file is imported: a wrong passphrase is asked
// again, saying so, and the right one brings the key in with ssh-keygen's
// fingerprint; three wrong ones end the import with its own words. A new
// key's row says it is installed nowhere yet.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "testsupport/ssh_client.h"
#include "testsupport/swtpm.h"
#include "platform-desktop/tests/fido_stub_layout.h"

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


// `ssh-keygen -l` of a public key file.
std::string keygen_listing(const fs::path& pub) {
  auto r = ts::run({"ssh-keygen", "-l", "-f", pub.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  return trimmed(r.output);
}

TEST_F(KeysPage, CreatedKeySignsInAndEncryptedFileAsksAgainAfterAWrongPassphrase) {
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
  const std::string endpoint = listed->text("host-endpoint-" + host_id(*listed));
  ASSERT_FALSE(endpoint.empty()) << p.report();

  // The sidebar's Keys: the page, empty, its new-key form with the name field taking the keys.
  p.click(*listed, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("keys-empty"); }, "the empty keys page");
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "journey key");
  ASSERT_TRUE(made) << p.report();
  EXPECT_FALSE(made->shown("new-key-panel"));
  EXPECT_EQ(made->text("keys-notice"), "Key created");
  // No deployment record yet: the row says so (not "installed on all hosts").
  EXPECT_EQ(made->text("key-coverage-0"), "Not installed on any host yet.");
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
  // Known by the host's id.
  auto assigned_button = [](const Look& l) -> const Item* {
    for (const auto* b : l.starting("assigned-host-"))
      if (b->visible) return b;
    return nullptr;
  };
  auto assigned = p.wait([&](const Look& l) { return l.shown("keys-page") && assigned_button(l); }, "the assigned host");
  ASSERT_TRUE(assigned) << p.report();
  EXPECT_EQ(assigned_button(*assigned)->text, "far-keys");
  EXPECT_TRUE(is_id(assigned_button(*assigned)->name.substr(14))) << assigned_button(*assigned)->name;
  // The pointer resting on it tells where the host is, and the hint stays up.
  p.hover(*assigned_button(*assigned));
  auto tip = p.wait([](const Look& l) { return l.shown("keys-tip"); }, "the assigned host's endpoint", 10s);
  ASSERT_TRUE(tip) << p.report();
  EXPECT_EQ(tip->text("keys-tip"), endpoint);
  p.screenshot("assigned-host-tip");
  std::this_thread::sleep_for(1500ms);
  auto still = p.look();
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->shown("keys-tip")) << p.report();

  // An encrypted key file in ~/.ssh, offered by the chooser.
  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-a", "16", "-N", "pw", "-C", "journey@file", "-f",
                      (ssh_dir / "id_journey").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  const std::string file_listing = keygen_listing(ssh_dir / "id_journey.pub");

  // A file that is no key: said so, nothing asked.
  ts::write_file(ssh_dir / "notes_key", "these are notes, not a key\n");
  {
    auto now = p.look();
    ASSERT_TRUE(now);
    p.click(*now, "import-key");
    // The chooser offers key files only: its path typed.
    auto panel = p.wait([](const Look& l) { return l.shown("import-key-path"); }, "the import panel");
    ASSERT_TRUE(panel) << p.report();
    EXPECT_FALSE(panel->shown("key-file-notes_key"));
    p.click(*panel, "import-key-path");
    p.type((ssh_dir / "notes_key").string());
    p.click(*panel, "import-key-submit");
    auto refused = p.wait([](const Look& l) { return l.text("keys-notice") == "This file is not a key file Korvane can read."; },
                          "the file refused as no key");
    ASSERT_TRUE(refused) << p.report();
    EXPECT_FALSE(refused->shown("prompt-dialog"));
  }

  // Import: a passphrase question; `answers` typed one by one, each wrong one asked again.
  auto import_with = [&](const std::vector<std::string>& answers) -> std::optional<Look> {
    auto now = p.look();
    if (!now) return {};
    if (!now->shown("import-key-panel")) p.click(*now, "import-key");
    auto chooser = p.wait([](const Look& l) { return l.shown("key-file-id_journey"); }, "the key file offered");
    if (!chooser) return {};
    p.click(*chooser, "key-file-id_journey");
    p.click(*chooser, "import-key-submit");
    for (std::size_t i = 0; i < answers.size(); ++i) {
      auto asked = p.wait([&](const Look& l) {
        if (!l.shown("prompt-dialog") || !l.focused("credential")) return false;
        // Past the first, the question says the last passphrase was wrong.
        bool wrong = false;
        for (const auto* it : l.all("dialog-paragraph"))
          if (it->visible && it->text == "The passphrase is not correct.") wrong = true;
        return wrong == (i > 0);
      }, "passphrase question " + std::to_string(i + 1));
      if (!asked) return {};
      p.type(answers[i] + "\n");
    }
    return p.look();
  };
  // Three wrong ones: the import ends, in its own words.
  ASSERT_TRUE(import_with({"not-it", "nor-this", "nope"})) << p.report();
  auto gave_up = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("keys-notice") == "The passphrase was wrong three times. The key was not imported.";
  }, "the import given up");
  ASSERT_TRUE(gave_up) << p.report();
  EXPECT_FALSE(key_row(*gave_up, "id_journey"));
  // One wrong, then the right one: asked again, then imported.
  ASSERT_TRUE(import_with({"not-it", "pw"})) << p.report();
  auto imported = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("keys-notice") == "The key is imported." && key_row(l, "id_journey");
  }, "the imported key");
  ASSERT_TRUE(imported) << p.report();
  EXPECT_EQ(imported->text("key-detail-fingerprint"), file_listing);
  p.screenshot("keys-page");

  // The same file again, with the made key shown: nothing is imported, the
  // vault's copy of the file's key is shown and the notice says it is there.
  const Item* made_row = key_row(*imported, "journey key");
  ASSERT_TRUE(made_row) << p.report();
  p.click(*made_row);
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("key-detail-name") == "journey key"; }, "the made key shown"))
      << p.report();
  ASSERT_TRUE(import_with({"pw"})) << p.report();
  auto known = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("keys-notice") == "This key is already in your vault." &&
           l.text("key-detail-name") == "id_journey";
  }, "the vault's copy shown");
  ASSERT_TRUE(known) << p.report();
  EXPECT_EQ(known->text("key-detail-fingerprint"), file_listing);
  EXPECT_FALSE(known->shown("import-key-panel"));
  std::size_t copies = 0;
  for (const auto* it : known->starting("key-row-")) copies += it->text == "id_journey";
  EXPECT_EQ(copies, 1u);
  EXPECT_EQ(p.qml_warnings(), "");
}

// Importing an encrypted key file, or completing a public key with one, signs
// in nowhere: the passphrase question must not name the key or the file as the
// host it is "needed for signing in to".
TEST_F(KeysPage, AnImportedKeysPassphraseQuestionNamesNoHost) {
  Program p(World::get(), "import-question");
  auto start = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the workspace");
  ASSERT_TRUE(start) << p.report();
  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-a", "16", "-N", "pw", "-C", "laptop@file", "-f",
                      (ssh_dir / "id_laptop").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  const std::string file_listing = keygen_listing(ssh_dir / "id_laptop.pub");

  p.click(*start, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("import-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto asked = import_key_file_to_passphrase(p, *page, "id_laptop");
  ASSERT_TRUE(asked) << p.report();
  p.screenshot("import-passphrase-question");
  std::vector<std::string> paragraphs;
  for (const auto* it : asked->all("dialog-paragraph"))
    if (it->visible) paragraphs.push_back(it->text);
  ASSERT_FALSE(paragraphs.empty()) << p.report();
  for (const auto& t : paragraphs) {
    EXPECT_EQ(t.find("signing in"), std::string::npos) << t;
    EXPECT_EQ(t.find("id_laptop"), std::string::npos) << t;
  }
  EXPECT_EQ(paragraphs.back(), "The key file is protected by a passphrase. It is needed to read the key.");
  p.type("pw\n");
  auto imported = p.wait([](const Look& l) { return !l.shown("prompt-dialog") && key_row(l, "id_laptop"); },
                         "the imported key");
  ASSERT_TRUE(imported) << p.report();
  EXPECT_EQ(imported->text("key-detail-fingerprint"), file_listing);

  // A public key alone, then its encrypted private file to complete it: the
  // same question, naming neither a host nor the file.
  auto gen2 = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-a", "16", "-N", "pw2", "-C", "phone@file", "-f",
                       (ssh_dir / "id_phone").string()});
  ASSERT_EQ(gen2.status, 0) << gen2.output;
  fs::copy_file(ssh_dir / "id_phone.pub", ssh_dir / "phone.pub");
  fs::remove(ssh_dir / "id_phone.pub");
  // The public key through File → Import, as a user brings one from another machine.
  auto offered = import_public_key_to_complete(p, ssh_dir / "phone.pub", "phone", "id_phone");
  ASSERT_TRUE(offered) << p.report();
  p.click(*offered, "key-file-id_phone");
  p.click(*offered, "import-key-submit");
  auto asked2 = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                       "the private file's passphrase question");
  ASSERT_TRUE(asked2) << p.report();
  std::vector<std::string> second;
  for (const auto* it : asked2->all("dialog-paragraph"))
    if (it->visible) second.push_back(it->text);
  ASSERT_FALSE(second.empty()) << p.report();
  for (const auto& t : second) {
    EXPECT_EQ(t.find("signing in"), std::string::npos) << t;
    EXPECT_EQ(t.find("id_phone"), std::string::npos) << t;
  }
  p.type("pw2\n");
  auto completed = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("keys-notice") == "Done" &&
           l.shown("replace-private-key") && !l.shown("complete-key");
  }, "the key completed");
  ASSERT_TRUE(completed) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// The QR code as drawn decodes to the key's blob; the agent offers the key and
// stops again; deleting asks first and leaves the page empty; the controls
// whose action comes later are there, dimmed.
TEST_F(KeysPage, QrAgentSwitchAndGuardedDelete) {
  KORVANE_REQUIRE_PEER(ts::find_program("zbarimg").has_value(), "zbarimg (zbar-tools)");
  Program p(World::get(), "keys-qr");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("nav-keys"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  EXPECT_TRUE(page->shown("ssh-agent-switch"));
  EXPECT_FALSE(page->shown("identity-agent-line"));
  auto made = make_key(p, *page, "qr key");
  ASSERT_TRUE(made) << p.report();

  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  std::istringstream fields(trimmed(clipboard()));
  std::string type, blob64;
  fields >> type >> blob64;
  auto blob = ts::run({"base64", "-d"}, blob64);
  ASSERT_EQ(blob.status, 0) << blob.output;
  ASSERT_EQ(blob.output.size(), 51u) << "an Ed25519 blob";

  p.click(*made, "key-qr-toggle");
  auto qr = p.wait([](const Look& l) { return l.shown("public-key-qr") && l.text("key-qr-toggle") == "Hide QR code"; },
                   "the QR code");
  ASSERT_TRUE(qr) << p.report();
  std::this_thread::sleep_for(500ms);  // the canvas paints on the next frame
  const auto shot = p.screenshot("key-qr");
  auto decoded = ts::run_stdout({"zbarimg", "--quiet", "--raw", "-Sbinary", shot.string()});
  ASSERT_EQ(decoded.status, 0) << decoded.errors;
  std::string bytes = decoded.output;
  if (bytes.size() == blob.output.size() + 1 && bytes.back() == '\n') bytes.pop_back();
  EXPECT_EQ(bytes, blob.output);
  // Shown for this key: a second click hides it.
  p.click(*qr, "key-qr-toggle");
  EXPECT_TRUE(p.wait([](const Look& l) { return !l.shown("public-key-qr"); }, "the code hidden")) << p.report();

  auto now = p.look();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->text("agent-offered"), "The agent offers 0 of at most 16 keys.");
  p.click(*now, "key-offer-in-agent");
  auto offered = p.wait([](const Look& l) { return l.text("agent-offered") == "The agent offers 1 of at most 16 keys."; },
                        "the key offered");
  ASSERT_TRUE(offered) << p.report();

  // The agent socket on: the page names it; another program of the user lists the offered key through it.
  p.click(*offered, "ssh-agent-switch");
  auto serving = p.wait([](const Look& l) { return l.shown("identity-agent-line"); }, "the agent socket's line", 60s);
  ASSERT_TRUE(serving) << p.report();
  EXPECT_EQ(serving->text("ssh-agent-error"), "");
  const fs::path sock = agent_socket(serving->text("identity-agent-line"), p.home()->path());
  struct stat st {};
  ASSERT_EQ(::lstat(sock.c_str(), &st), 0) << sock;
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto ssh_add = [&](const char* flag) {
    return ts::run_stdout({"ssh-add", flag}, std::nullopt, {"SSH_AUTH_SOCK=" + sock.string()}, 20s);
  };
  auto listed = ssh_add("-L");
  ASSERT_EQ(listed.status, 0) << listed.errors;
  std::istringstream listed_fields(listed.output);
  std::string listed_type, listed_blob;
  listed_fields >> listed_type >> listed_blob;
  EXPECT_EQ(listed_type, type);
  EXPECT_EQ(listed_blob, blob64);
  EXPECT_EQ(std::count(listed.output.begin(), listed.output.end(), '\n'), 1) << listed.output;
  // ssh signs in through the socket once the window's question is allowed; who asks is named.
  {
    RemoteUser far;
    auto& sshd = World::get().sshd();
    sshd.authorize(far.name(), type + " " + blob64);
    const auto log_from = sshd.log().size();
    ts::CommandResult signed_in;
    std::thread client([&] {
      signed_in = ssh_through_agent(sock, sshd.port(), far.name(), "echo agent-ok");
    });
    auto asked = p.wait([](const Look& l) {
      return l.shown("prompt-dialog") && l.text("dialog-title") == "Allow use of your key?" && l.shown("dialog-button-1");
    }, "the signature question", 60s);
    if (asked) {
      bool names_ssh = false, names_target = false;
      for (const auto* it : asked->all("dialog-paragraph")) {
        if (it->text.rfind("Program: ", 0) == 0 && it->text.find("ssh (PID ") != std::string::npos) names_ssh = true;
        // What the signature is for: a sign-in as the far user to the server ssh dialled.
        if (it->text == "For: " + far.name() + "@[127.0.0.1]:" + std::to_string(sshd.port())) names_target = true;
      }
      EXPECT_TRUE(names_ssh) << p.report();
      EXPECT_TRUE(names_target) << p.report();
      // A program of this computer is asked every time: no "don't ask again".
      EXPECT_FALSE(asked->shown("use-key-remember"));
      EXPECT_EQ(asked->text("dialog-button-1"), "Allow");
      p.click(*asked, "dialog-button-1");
    }
    client.join();
    ASSERT_TRUE(asked) << p.report();
    EXPECT_EQ(signed_in.status, 0) << signed_in.errors;
    EXPECT_NE(signed_in.output.find("agent-ok"), std::string::npos) << signed_in.output;
    EXPECT_NE(sshd.log_once(log_from, "Accepted publickey for " + far.name()).find("ED25519"), std::string::npos);
    auto gone = p.wait([](const Look& l) { return !l.shown("prompt-dialog"); }, "the question answered");
    ASSERT_TRUE(gone) << p.report();
    serving = gone;
  }
  // Copied as the user puts it into ~/.ssh/config.
  p.click(*serving, "copy-identity-agent");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The line is copied. Add it to your shell profile."; },
                     "the line copied")) << p.report();
  EXPECT_EQ(trimmed(clipboard()), serving->text("identity-agent-line"));
  // Off: the socket goes, and with it the other programs' way in.
  p.click(*serving, "ssh-agent-switch");
  auto off = p.wait([&](const Look& l) { return !l.shown("identity-agent-line") && !fs::exists(sock); },
                    "the socket gone", 60s);
  ASSERT_TRUE(off) << p.report();
  EXPECT_NE(ssh_add("-l").status, 0);
  p.click(*off, "key-offer-in-agent");
  auto stopped = p.wait([](const Look& l) { return l.text("agent-offered") == "The agent offers 0 of at most 16 keys."; },
                        "the key no longer offered");
  ASSERT_TRUE(stopped) << p.report();

  p.click(*stopped, "delete-key");
  auto asked = p.wait([](const Look& l) { return l.shown("action.delete") && l.shown("prompt-detail-0"); }, "the question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("dialog-title"), "Delete “qr key”?");
  // Cancelled, the key stays.
  p.key("Escape");
  auto kept = p.wait([](const Look& l) { return !l.shown("action.delete") && key_row(l, "qr key"); }, "the key kept");
  ASSERT_TRUE(kept) << p.report();
  p.click(*kept, "delete-key");
  asked = p.wait([](const Look& l) { return l.shown("action.delete"); }, "the question again");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "action.delete");
  auto empty = p.wait([](const Look& l) { return l.shown("keys-empty") && !key_row(l, "qr key") && !l.shown("key-detail"); },
                      "the key deleted");
  ASSERT_TRUE(empty) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Rename, a certificate for the key, then keys installed on the host of the
// open session: a key file's key from its detail, another device's line from
// its panel. The server's authorized_keys gets each line once, with private
// modes, and OpenSSH signs in with each key afterwards.
TEST_F(KeysPage, RenameCertificateAndInstallOnTheHostOfASession) {
  InstallFarSide far("kvkeyinst");
  Program p(World::get(), "keys-install");

  // The host, connected by password: its tab's session is what the install uses.
  ASSERT_TRUE(connect_by_password(p, far, "far-install")) << p.report();

  auto shell = p.look();
  ASSERT_TRUE(shell);
  p.click(*shell, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "first name");
  ASSERT_TRUE(made) << p.report();

  // Rename: the field comes filled in and focused.
  p.click(*made, "rename-key");
  auto field = p.wait([](const Look& l) { return l.focused("rename-key-field-input"); }, "the rename field focused");
  ASSERT_TRUE(field) << p.report();
  EXPECT_EQ(field->text("rename-key-field-input"), "first name");
  p.key("ctrl+a");
  p.type("renamed key\n");
  auto renamed = p.wait([](const Look& l) {
    return key_row(l, "renamed key") && !key_row(l, "first name") && l.text("key-detail-name") == "renamed key";
  }, "the key renamed");
  ASSERT_TRUE(renamed) << p.report();

  // A user certificate for it, signed by a CA here, pasted in as a line.
  p.click(*renamed, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  ts::TempDir dir{"kv-keys-install"};
  ts::write_file(dir.path() / "made.pub", trimmed(clipboard()) + "\n");
  const auto ca = ts::generate_key(dir.path(), "ca");
  const auto cert = ts::sign_user_certificate(ca.private_key, dir.path() / "made.pub", {far.user.name});
  const std::string cert_line = trimmed(ts::read_file(cert));
  auto now = p.look();
  ASSERT_TRUE(now);
  p.click(*now, "import-certificate");
  auto cert_form = p.wait([](const Look& l) { return l.focused("certificate-line-input"); }, "the certificate line focused");
  ASSERT_TRUE(cert_form) << p.report();
  p.type(cert_line);
  p.click(*cert_form, "certificate-name");
  p.type("journey cert");
  p.click(*cert_form, "certificate-submit");
  auto certified = p.wait([](const Look& l) {
    return l.text("keys-notice") == "The certificate is imported." && l.text("certificate-row-0") == "journey cert";
  }, "the certificate listed");
  ASSERT_TRUE(certified) << p.report();
  // Its details: valid now, for the far user; the copy is the line imported;
  // the identity button leads to the key.
  p.click(*certified, "certificate-row-0");
  auto cert_shown = p.wait([](const Look& l) { return l.text("cert-detail-name") == "journey cert"; }, "the certificate's details");
  ASSERT_TRUE(cert_shown) << p.report();
  EXPECT_EQ(cert_shown->text("cert-status"), "Valid");
  EXPECT_EQ(cert_shown->text("cert-principals"), far.user.name);
  EXPECT_EQ(cert_shown->text("cert-key-id"), "korvane-test-user");
  EXPECT_EQ(cert_shown->text("cert-ca"), ts::key_fingerprint(ca.public_key));
  p.click(*cert_shown, "copy-certificate");
  ASSERT_TRUE(p.wait([&](const Look&) { return trimmed(clipboard()).rfind(cert_line.substr(0, cert_line.rfind(' ')), 0) == 0; },
                     "the certificate copied")) << p.report();
  p.click(*cert_shown, "cert-identity");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("key-detail-name") == "renamed key" && !l.shown("certificate-detail"); },
                     "the certificate's key")) << p.report();

  // A key file of this computer into the vault; the server does not know it yet.
  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "install@file", "-f",
                      (ssh_dir / "id_install").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  EXPECT_FALSE(far.signs_in(ssh_dir / "id_install"));
  p.click(*certified, "import-key");
  auto files = p.wait([](const Look& l) { return l.shown("key-file-id_install"); }, "the key file offered");
  ASSERT_TRUE(files) << p.report();
  p.click(*files, "key-file-id_install");
  p.click(*files, "import-key-submit");
  auto imported = p.wait([](const Look& l) { return l.text("key-detail-name") == "id_install"; }, "the imported key");
  ASSERT_TRUE(imported) << p.report();

  // Its detail: the host of the open tab is offered; ticked and installed.
  p.click(*imported, "install-on-hosts");
  auto picker = p.wait([](const Look& l) { return l.text("install-target-0") == "far-install"; }, "the host offered");
  ASSERT_TRUE(picker) << p.report();
  EXPECT_FALSE(picker->find("review-install-targets")->enabled) << "nothing ticked yet";
  p.click(*picker, "install-target-0");
  auto ticked = p.wait([](const Look& l) { return l.text("review-install-targets") == "Install on 1 host"; }, "ticked");
  ASSERT_TRUE(ticked) << p.report();
  p.click(*ticked, "review-install-targets");
  // The plan is shown first; nothing reaches the server before it is confirmed.
  const std::string target = "far-install · " + far.user.name + "@127.0.0.1:" + std::to_string(far.sshd->port());
  auto review = p.wait([&](const Look& l) {
    return l.text("review-install-targets-review-0") == target && l.shown("review-install-targets-apply") &&
           !l.shown("install-target-0");
  }, "the plan under review");
  ASSERT_TRUE(review) << p.report();
  EXPECT_FALSE(fs::exists(far.authorized()));
  const auto check_from = far.sshd->log().size();
  p.click(*review, "review-install-targets-apply");
  // Installed, then signed in with that key alone: the report says the server took it.
  auto reported = p.wait([](const Look& l) {
    return l.text("review-install-targets-report-0") ==
           "far-install · Installation finished. The server accepted the key.";
  }, "the install reported");
  ASSERT_TRUE(reported) << p.report();
  EXPECT_NE(far.sshd->log_once(check_from, "Accepted publickey")
                .find(ts::key_fingerprint(ssh_dir / "id_install.pub")),
            std::string::npos)
      << "the window's own sign-in check used the installed key";
  const auto file_pub = trimmed(ts::read_file(ssh_dir / "id_install.pub"));
  const auto blob = file_pub.substr(0, file_pub.rfind(' '));
  auto text = ts::read_file(far.authorized());
  EXPECT_EQ(text.rfind(blob + " korvane:id-install:", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(mode_of(far.authorized().parent_path()), 0700u);
  EXPECT_EQ(mode_of(far.authorized()), 0600u);
  const auto log_from = far.sshd->log().size();
  EXPECT_TRUE(far.signs_in(ssh_dir / "id_install"));
  EXPECT_NE(far.sshd->log_once(log_from, "Accepted publickey").find(ts::key_fingerprint(ssh_dir / "id_install.pub")),
            std::string::npos);

  // Another device's key line: read, added, and installed from its panel.
  const auto device = ts::generate_key(dir.path(), "device", "ecdsa");
  p.click(*reported, "keys-device-line");
  auto panel = p.wait([](const Look& l) { return l.focused("device-line-input"); }, "the device line focused");
  ASSERT_TRUE(panel) << p.report();
  EXPECT_FALSE(panel->shown("device-line-install")) << "nothing to install before the key is added";
  p.type(device.public_line);
  p.click(*panel, "device-line-read");
  const auto fingerprint = ts::key_fingerprint(device.public_key);
  auto read = p.wait([&](const Look& l) { return l.text("device-line-result") == fingerprint; }, "the line read");
  ASSERT_TRUE(read) << p.report();
  p.click(*read, "device-line-name");
  p.type("phone");
  // A new key needs its device's platform: Add says so and adds nothing.
  p.click(*read, "device-line-add");
  auto unchosen = p.wait([](const Look& l) {
    return l.text("device-line-error") == "Choose the platform of the device.";
  }, "the platform asked for");
  ASSERT_TRUE(unchosen) << p.report();
  EXPECT_FALSE(key_row(*unchosen, "phone"));
  EXPECT_EQ(unchosen->text("device-line-platform-option-0"), "Linux");
  p.click(*unchosen, "device-line-platform-option-0");
  auto platform_chosen = p.wait([](const Look& l) { return l.shown("device-line-add") && !l.shown("device-line-error"); },
                       "the platform chosen");
  ASSERT_TRUE(platform_chosen) << p.report();
  p.click(*platform_chosen, "device-line-add");
  auto added = p.wait([](const Look& l) { return l.text("device-line-host-0") == "far-install" && key_row(l, "phone"); },
                      "the key added, the host offered");
  ASSERT_TRUE(added) << p.report();
  p.click(*added, "device-line-host-0");
  auto device_ticked = p.wait([](const Look& l) {
    const auto* b = l.find("device-line-install");
    return b && b->enabled;
  }, "the device's host ticked");
  ASSERT_TRUE(device_ticked) << p.report();
  p.click(*device_ticked, "device-line-install");
  auto device_done = p.wait([](const Look& l) {
    // Public only here: it cannot sign, so the report does not claim it does.
    return l.text("device-line-install-report-0") ==
           "far-install · Installation finished. Installed, but sign-in not verified.";
  }, "the device key installed");
  ASSERT_TRUE(device_done) << p.report();
  text = ts::read_file(far.authorized());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_TRUE(far.signs_in(device.private_key));

  // The device's key is public only here; its private file completes it, and
  // a file of another key is refused first.
  fs::copy_file(device.private_key, ssh_dir / "id_device");
  auto phone = p.look();
  ASSERT_TRUE(phone);
  p.click(*phone, "device-line-close");
  phone = p.wait([](const Look& l) { return !l.shown("device-line-panel") && key_row(l, "phone"); }, "the panel closed");
  ASSERT_TRUE(phone) << p.report();
  p.click(*key_row(*phone, "phone"));
  auto only = p.wait([](const Look& l) { return l.text("key-detail-name") == "phone" && l.shown("complete-key"); },
                     "the public-only key");
  ASSERT_TRUE(only) << p.report();
  EXPECT_FALSE(only->shown("replace-private-key"));
  for (const std::string file : {"id_install", "id_device"}) {
    auto now = p.look();
    ASSERT_TRUE(now);
    p.click(*now, "complete-key");
    auto offered = p.wait([&](const Look& l) { return l.shown("private-file-title") && l.shown("key-file-" + file); },
                          "the key files offered");
    ASSERT_TRUE(offered) << p.report();
    EXPECT_FALSE(offered->shown("import-key-name"));
    p.click(*offered, "key-file-" + file);
    p.click(*offered, "import-key-submit");
    if (file == "id_install") {
      ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "This file holds another key. Nothing was stored."; },
                         "another key refused")) << p.report();
      p.key("Escape");
      continue;
    }
    auto completed = p.wait([](const Look& l) {
      return l.text("keys-notice") == "Done" && l.text("key-detail-name") == "phone" &&
             l.shown("replace-private-key") && !l.shown("complete-key");
    }, "the key completed");
    ASSERT_TRUE(completed) << p.report();
  }

  // Installing the file's key again leaves the file as it was.
  auto back = p.wait([](const Look& l) { return key_row(l, "id_install"); }, "the key list");
  ASSERT_TRUE(back) << p.report();
  p.click(*key_row(*back, "id_install"));
  auto detail = p.wait([](const Look& l) { return l.text("key-detail-name") == "id_install"; }, "the file's key");
  ASSERT_TRUE(detail) << p.report();
  p.click(*detail, "install-on-hosts");
  auto again = p.wait([](const Look& l) { return l.shown("install-target-0"); }, "the host offered again");
  ASSERT_TRUE(again) << p.report();
  p.click(*again, "install-target-0");
  auto again_ticked = p.wait([](const Look& l) { return l.text("review-install-targets") == "Install on 1 host"; }, "ticked");
  ASSERT_TRUE(again_ticked) << p.report();
  p.click(*again_ticked, "review-install-targets");
  auto again_review = p.wait([](const Look& l) { return l.shown("review-install-targets-apply"); }, "reviewed again");
  ASSERT_TRUE(again_review) << p.report();
  p.click(*again_review, "review-install-targets-apply");
  ASSERT_TRUE(p.wait([](const Look& l) {
    return l.text("review-install-targets-report-0") ==
           "far-install · Installation finished. The server accepted the key.";
  }, "already there")) << p.report();
  EXPECT_EQ(ts::read_file(far.authorized()), text);
  p.screenshot("keys-install");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// The texts of the prompt dialog's paragraphs, in order.
std::vector<std::string> paragraphs(const Look& l) {
  std::vector<std::string> out;
  for (const auto* it : l.all("dialog-paragraph"))
    if (it->visible) out.push_back(it->text);
  return out;
}

// A computer without a usable TPM: the new-key form does not offer "Key in
// this device", whose creation could only fail, and says why as the probe
// found it; a click on it leaves the vault form.
TEST_F(KeysPage, WithoutATpmTheDeviceKeyIsNotOffered) {
  if (fs::exists("/dev/tpmrm0") || fs::exists("/dev/tpm0") || std::getenv("TPM2TOOLS_TCTI"))
    GTEST_SKIP() << "this machine has a TPM";
  const fs::path not_a_device = fs::temp_directory_path() / ("korvane-tpm-dir-" + std::to_string(::getpid()));
  fs::create_directories(not_a_device);
  struct Case {
    const char* tag;
    std::vector<std::string> env;
    const char* says;
  };
  for (const Case& c : {Case{"keys-no-tpm", {}, "No TPM found"},
                        Case{"keys-tpm-unusable", {"TPM2TOOLS_TCTI=device:" + not_a_device.string()},
                             "The TPM is not available right now."}}) {
    SCOPED_TRACE(c.tag);
    ProgramOptions options;
    options.env = c.env;
    Program p(World::get(), c.tag, options);
    auto start = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the workspace");
    ASSERT_TRUE(start) << p.report();
    p.click(*start, "nav-keys");
    auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
    ASSERT_TRUE(page) << p.report();
    p.click(*page, "new-key");
    auto form = p.wait([&](const Look& l) {
      const auto* tpm = l.find("key-where-tpm");
      return l.focused("new-key-name-input") && tpm && tpm->visible && !tpm->enabled &&
             l.text("key-where-tpm-state") == c.says;
    }, "the form without the TPM choice", 15s);
    ASSERT_TRUE(form) << p.report();
    p.screenshot(std::string(c.tag) + "-form");
    p.click(*form, "key-where-tpm");
    std::this_thread::sleep_for(500ms);
    auto after = p.look();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->shown("key-type-0")) << p.report();
    EXPECT_FALSE(after->shown("key-tpm-use-pin")) << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
  }
  fs::remove_all(not_a_device);
}

// A key made in the TPM (swtpm) on the page, with a PIN: listed as bound to
// this computer, chosen for a host, and the connection signs in with it after
// the TPM's own PIN question (sshd logs its fingerprint). The new key's PIN is asked in
// a dialog, which refuses a PIN the TPM cannot take.
TEST_F(KeysPage, ATpmKeyMadeOnThePageSignsIn) {
  KORVANE_REQUIRE_PEER(ts::Swtpm::available(), "swtpm");
  ts::Swtpm tpm;
  RemoteUser far;
  ProgramOptions options;
  options.env = tpm.env();
  Program p(World::get(), "keys-tpm", options);
  HostSteps steps{p, far};
  auto& sshd = World::get().sshd();
  ASSERT_TRUE(steps.add_host("far-tpm", World::get().relay().port(), false)) << p.report();
  auto listed = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("nav-keys"); }, "the host list");
  ASSERT_TRUE(listed) << p.report();
  p.click(*listed, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();

  const std::string pin = "2468";
  auto with_tpm = [&](const Look& form) -> std::optional<Look> {
    EXPECT_TRUE(form.find("key-where-tpm") && form.find("key-where-tpm")->enabled);
    p.click(form, "key-where-tpm");
    auto tpm_form = p.wait([](const Look& l) { return l.shown("key-tpm-use-pin") && !l.shown("key-type-0"); },
                           "the TPM choice, no algorithms");
    if (!tpm_form) return std::nullopt;
    p.click(*tpm_form, "key-tpm-use-pin");
    return p.wait([](const Look& l) { return l.shown("new-key-pin-rule"); }, "the PIN chosen");
  };
  // The PIN is asked once the key is being made, in a dialog of its own; three
  // digits are refused there before the TPM sees them, and stay to be corrected.
  auto give_pin = [&](const Look& asked) {
    EXPECT_EQ(asked.text("dialog-title"), "New PIN for the TPM key");
    EXPECT_EQ(paragraphs(asked), std::vector<std::string>{"Use 4 to 32 characters for the PIN."});
    EXPECT_EQ(asked.text("dialog-button-0"), "Cancel");
    EXPECT_EQ(asked.text("dialog-button-1"), "Create key");
    auto field = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                        "the PIN field focused");
    if (!field) return false;
    p.type(pin.substr(0, 3) + "\n");
    auto refused = p.wait([](const Look& l) {
      return l.text("prompt-error") == "Use 4 to 32 characters for the PIN." && l.focused("credential");
    }, "the short PIN refused, the dialog kept");
    if (!refused) return false;
    p.type(pin.substr(3) + "\n");
    return true;
  };
  auto made = make_key(p, *page, "tpm key", with_tpm, give_pin);
  ASSERT_TRUE(made) << p.report();
  EXPECT_EQ(made->text("keys-notice"), "Key created");
  const auto* row = key_row(*made, "tpm key");
  ASSERT_TRUE(row);
  EXPECT_EQ(made->text("key-detail-kind").rfind("Bound to hardware", 0), 0u) << made->text("key-detail-kind");
  const std::string listing = made->text("key-detail-fingerprint");
  EXPECT_NE(listing.find("(ECDSA)"), std::string::npos) << listing;
  // The TPM holds the key: the hwkeys file is there, the vault holds only the reference.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(p.home()->path()))
    if (e.path().extension() == ".tpm" && e.path().parent_path().filename() == "hwkeys") ++files;
  EXPECT_EQ(files, 1u);

  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string line = trimmed(clipboard());
  ASSERT_EQ(line.rfind("ecdsa-sha2-nistp256 ", 0), 0u) << line;
  sshd.authorize(far.name(), line);

  // Chosen for the host in the editor, then connect.
  auto hosts_look = p.look();
  ASSERT_TRUE(hosts_look);
  p.click(*hosts_look, "hosts");
  auto hosts = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*first_row_button(*hosts, "edit-"));
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "choose-sign-in");
  auto auth = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in choices");
  ASSERT_TRUE(auth) << p.report();
  p.click(*auth, "use-key");
  auto vault_key = [](const Look& l) -> const Item* {
    for (const auto* it : l.starting("host-key-"))
      if (it->visible && is_id(it->name.substr(std::string("host-key-").size()))) return it;
    return nullptr;
  };
  auto keys = p.wait([&](const Look& l) { return vault_key(l) != nullptr; }, "the TPM key offered");
  ASSERT_TRUE(keys) << p.report();
  p.click(*vault_key(*keys));
  // The chooser closed again, the form's buttons back in the window.
  auto closed = p.wait([&](const Look& l) { return l.shown("choose-sign-in"); }, "the sign-in row");
  ASSERT_TRUE(closed) << p.report();
  p.click(*closed, "choose-sign-in");
  auto chosen = p.wait([](const Look& l) { return l.shown("save-connect") && !l.shown("host-keys"); }, "the key chosen");
  ASSERT_TRUE(chosen) << p.report();
  const auto log_from = sshd.log().size();
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  // The TPM key's PIN, asked once before it signs.
  auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                      "the PIN question", 60s);
  ASSERT_TRUE(asked) << p.report();
  // The TPM's sign-in question, naming the user and host it signs in to; never a security key's.
  // The sign-in's question, not the new key's "Protect the key with a PIN".
  EXPECT_EQ(asked->text("dialog-title"), "Allow use of your key?");
  EXPECT_EQ(paragraphs(*asked), std::vector<std::string>{"Sign in to " + far.name() + "@127.0.0.1:" +
                                                         std::to_string(World::get().relay().port())});
  EXPECT_EQ(asked->text("dialog-button-0"), "Deny");
  EXPECT_EQ(asked->text("dialog-button-1"), "Allow");
  p.type(pin + "\n");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  std::istringstream fields(listing);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find("ECDSA " + fingerprint), std::string::npos) << fingerprint << "\n" << accepted;
  EXPECT_EQ(p.qml_warnings(), "");
}

// The host list's first host opened in the editor, its sign-in set to the
// vault key found by `search` alone; the editor's "Save and connect" next.
bool choose_host_key(Program& p, const std::string& search) {
  auto hosts_look = p.look();
  if (!hosts_look) return false;
  p.click(*hosts_look, "hosts");
  auto hosts = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  if (!hosts) return false;
  p.click(*first_row_button(*hosts, "edit-"));
  if (!p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor")) return false;
  return pick_vault_key(p, search);
}


// A key made on a security key: the stand-in library in libfido2's place
// holds one device with a PIN, whose touches the test gives. The PIN is asked
// for creating the key (a wrong one told with the tries left), the touch
// notice shows while the device works and goes when it answers; the key
// chosen for a host signs in after another touch, and sshd logs the security
// key accepted.
TEST_F(KeysPage, ASecurityKeyMadeOnThePageSignsIn) {
  const fs::path lib = fido::testing::stub_library("authenticator");
  ASSERT_TRUE(fs::exists(lib)) << lib;
  ts::TempDir device("kv-fido");
  const std::string pin = "1357";
  { std::ofstream(device.path() / "pin") << pin << "\n"; }
  auto touch = [&] { std::ofstream(device.path() / "touch") << "1"; };
  auto device_waits = [&] { return fs::exists(device.path() / "waiting"); };
  RemoteUser far;
  ProgramOptions options;
  options.env = {"LD_LIBRARY_PATH=" + lib.parent_path().string(), "KORVANE_FIDO_AUTHENTICATOR=" + device.path().string()};
  Program p(World::get(), "keys-fido", options);
  HostSteps steps{p, far};
  auto& sshd = World::get().sshd();
  ASSERT_TRUE(steps.add_host("far-fido", World::get().relay().port(), false)) << p.report();
  auto listed = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("nav-keys"); }, "the host list");
  ASSERT_TRUE(listed) << p.report();
  p.click(*listed, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  // A first key in the vault walks through the recovery words.
  auto first = make_key(p, *page, "vault key");
  ASSERT_TRUE(first) << p.report();
  EXPECT_TRUE(first->find("load-resident-keys") && first->find("load-resident-keys")->enabled);

  p.click(*first, "new-key");
  auto form = p.wait([](const Look& l) { return l.focused("new-key-name-input"); }, "the name field focused");
  ASSERT_TRUE(form) << p.report();
  p.type("yubi key");
  ASSERT_TRUE(form->find("security-key-location-choice") && form->find("security-key-location-choice")->enabled);
  p.click(*form, "security-key-location-choice");
  auto sk_form = p.wait([](const Look& l) {
    return l.shown("security-key-algorithm-0") && l.shown("security-key-resident") && !l.shown("key-type-0") &&
           !l.shown("keys.detail.confirm_every_use");
  }, "the security-key choices, no software algorithms or policies");
  ASSERT_TRUE(sk_form) << p.report();
  EXPECT_EQ(sk_form->text("security-key-algorithm-0"), "ECDSA P-256");
  // Kept on the device too, so that the device alone gives it back later.
  p.click(*sk_form, "security-key-resident");
  auto resident = p.wait([](const Look& l) { return l.shown("security-key-resident"); }, "the resident choice");
  ASSERT_TRUE(resident) << p.report();
  p.screenshot("security-key-form");
  p.click(*resident, "generate-key");

  // The PIN for creating the key; a wrong one first.
  auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                      "the PIN question", 60s);
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("dialog-title"), "PIN for Korvane Test Key");
  EXPECT_EQ(paragraphs(*asked), (std::vector<std::string>{
      "For creating the key. The PIN is passed only to the security key and is not stored anywhere."}));
  p.type("9999\n");
  auto again = p.wait([](const Look& l) {
    return l.shown("prompt-dialog") && l.focused("credential") && paragraphs(l).size() == 2;
  }, "the PIN asked again", 60s);
  ASSERT_TRUE(again) << p.report();
  EXPECT_EQ(paragraphs(*again).back(), "Wrong PIN. 7 tries left before the key locks.");
  p.screenshot("security-key-pin-again");
  p.type(pin + "\n");
  // The touch notice while the device waits; touched, the notice goes and the key is there.
  auto notice = p.wait([&](const Look& l) {
    return l.text("dialog-title") == "Touch your security key" && device_waits();
  }, "the touch notice", 60s);
  ASSERT_TRUE(notice) << p.report();
  EXPECT_EQ(paragraphs(*notice), (std::vector<std::string>{"Touch your security key to create the key.",
                                                           "The security key was not touched in time."}));
  p.screenshot("security-key-touch");
  touch();
  auto made = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("key-detail-name") == "yubi key" && key_row(l, "yubi key");
  }, "the new key selected, the notice gone", 60s);
  ASSERT_TRUE(made) << p.report();
  EXPECT_EQ(made->text("keys-notice"), "Key created");
  const std::string listing = made->text("key-detail-fingerprint");
  EXPECT_NE(listing.find("ECDSA-SK"), std::string::npos) << listing;
  p.screenshot("security-key-made");

  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string line = trimmed(clipboard());
  ASSERT_EQ(line.rfind("sk-ecdsa-sha2-nistp256@openssh.com ", 0), 0u) << line;
  sshd.authorize(far.name(), line);

  ASSERT_TRUE(choose_host_key(p, "yubi")) << p.report();
  const auto log_from = sshd.log().size();
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  // The sign-in's touch, for this host.
  auto signing = p.wait([&](const Look& l) {
    return l.text("dialog-title") == "Touch your security key" && device_waits();
  }, "the sign-in's touch notice", 60s);
  ASSERT_TRUE(signing) << p.report();
  ASSERT_FALSE(paragraphs(*signing).empty());
  EXPECT_EQ(paragraphs(*signing).front().rfind("Touch your security key to sign in to ", 0), 0u) << paragraphs(*signing).front();
  touch();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  std::istringstream fields(listing);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find("ECDSA-SK " + fingerprint), std::string::npos) << fingerprint << "\n" << accepted;

  // In German: the form's choices, and the keys the device keeps read back
  // after the PIN (the one made above is there already, nothing is added).
  ASSERT_TRUE(to_german(p)) << p.report();
  auto side = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the sidebar");
  ASSERT_TRUE(side) << p.report();
  p.click(*side, "nav-keys");
  auto de_page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("load-resident-keys"); }, "the keys page");
  ASSERT_TRUE(de_page) << p.report();
  EXPECT_EQ(de_page->text("load-resident-keys"), "Schlüssel vom Sicherheitsschlüssel laden");
  p.click(*de_page, "new-key");
  auto de_form = p.wait([](const Look& l) { return l.shown("security-key-location-choice"); }, "the new-key form");
  ASSERT_TRUE(de_form) << p.report();
  p.click(*de_form, "security-key-location-choice");
  auto de_sk = p.wait([](const Look& l) { return l.shown("security-key-resident"); }, "the security-key choices");
  ASSERT_TRUE(de_sk) << p.report();
  EXPECT_EQ(de_sk->text("security-key-resident"), "Auf dem Sicherheitsschlüssel speichern");
  p.screenshot("security-key-form-de");
  p.click(*de_sk, "cancel-new-key");
  auto de_closed = p.wait([](const Look& l) { return !l.shown("new-key-panel") && l.shown("load-resident-keys"); },
                          "the form closed");
  ASSERT_TRUE(de_closed) << p.report();
  p.click(*de_closed, "load-resident-keys");
  auto de_pin = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                       "the PIN for reading the device", 60s);
  ASSERT_TRUE(de_pin) << p.report();
  EXPECT_EQ(de_pin->text("dialog-title"), "PIN für Korvane Test Key");
  EXPECT_EQ(paragraphs(*de_pin), (std::vector<std::string>{
      "Zum Lesen der auf dem Sicherheitsschlüssel gespeicherten Schlüssel. Die PIN wird nirgends gespeichert."}));
  p.screenshot("security-key-resident-pin-de");
  p.type(pin + "\n");
  auto loaded = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("keys-notice") == "0 Schlüssel hinzugefügt, 1 schon vorhanden";
  }, "the device's keys counted", 60s);
  ASSERT_TRUE(loaded) << p.report();

  // Another key kept on the device for the same account: asked before the
  // device's one is replaced; replacing takes the PIN and a touch again.
  auto second_sk = security_key_form(p, *loaded, "zweiter");
  ASSERT_TRUE(second_sk) << p.report();
  p.click(*second_sk, "security-key-resident");
  p.click(*second_sk, "generate-key");
  auto replace = p.wait([](const Look& l) { return l.shown("keys.new.sk.replace"); }, "the replace question", 60s);
  ASSERT_TRUE(replace) << p.report();
  EXPECT_EQ(replace->text("dialog-title"), "Schlüssel auf dem Sicherheitsschlüssel ersetzen?");
  EXPECT_FALSE(device_waits()) << "nothing made before the user said so";
  p.screenshot("security-key-replace-de");
  p.click(*replace, "keys.new.sk.replace");
  auto replace_pin = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                            "the PIN for the new key", 60s);
  ASSERT_TRUE(replace_pin) << p.report();
  p.type(pin + "\n");
  auto replace_touch = p.wait([&](const Look& l) { return l.shown("prompt-dialog") && device_waits(); },
                              "the touch notice", 60s);
  ASSERT_TRUE(replace_touch) << p.report();
  touch();
  auto replaced = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("key-detail-name") == "zweiter" && key_row(l, "zweiter");
  }, "the new key selected", 60s);
  ASSERT_TRUE(replaced) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A vault key that asks at every use: the sign-in waits for the question,
// which names the account and host, the key and its fingerprint; allowed,
// sshd accepts that key.
// A TPM key without PIN that asks at every use, offered through the agent
// socket: ssh's signature is asked twice, the agent's question about the
// program and then the key's own, naming the sign-in and the fingerprint.
// Denied there, ssh gets no signature; allowed, sshd accepts the key.
TEST_F(KeysPage, ATpmKeyWithoutPinAsksItsOwnQuestionThroughTheAgent) {
  KORVANE_REQUIRE_PEER(ts::Swtpm::available(), "swtpm");
  ts::Swtpm tpm;
  ProgramOptions options;
  options.env = tpm.env();
  Program p(World::get(), "keys-tpm-agent", options);
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("nav-keys"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto tpm_every_use = [&](const Look& form) -> std::optional<Look> {
    p.click(form, "key-where-tpm");
    auto tpm_form = p.wait([](const Look& l) { return l.shown("key-tpm-use-pin") && !l.shown("key-type-0"); },
                           "the TPM choice");
    if (!tpm_form) return std::nullopt;
    p.click(*tpm_form, "keys.detail.confirm_every_use");
    return p.wait([](const Look& l) { return l.shown("keys.detail.confirm_every_use"); }, "every use chosen");
  };
  auto made = make_key(p, *page, "tpm asks", tpm_every_use);
  ASSERT_TRUE(made) << p.report();
  std::istringstream listing(made->text("key-detail-fingerprint"));
  std::string bits, fingerprint;
  listing >> bits >> fingerprint;
  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string line = trimmed(clipboard());
  const fs::path sock = serve_key_in_agent(p, *made);
  ASSERT_FALSE(sock.empty()) << p.report();

  RemoteUser far;
  auto& sshd = World::get().sshd();
  sshd.authorize(far.name(), line);
  const auto sign_in = [&](bool allow_key) {
    const auto log_from = sshd.log().size();
    ts::CommandResult signed_in;
    std::thread client([&] {
      signed_in = ssh_through_agent(sock, sshd.port(), far.name(), "echo tpm-ok");
    });
    auto agent_asks = p.wait([](const Look& l) {
      if (!l.shown("prompt-dialog") || !l.shown("dialog-button-1")) return false;
      for (const auto* it : l.all("dialog-paragraph"))
        if (it->text.rfind("Program: ", 0) == 0) return true;
      return false;
    }, "the agent's question", 60s);
    if (agent_asks) p.click(*agent_asks, "dialog-button-1");
    auto key_asks = agent_asks ? p.wait([&](const Look& l) {
      return l.shown("prompt-dialog") && l.shown("dialog-button-1") &&
             paragraphs(l) == std::vector<std::string>{
                                  "Sign in to " + far.name() + "@[127.0.0.1]:" + std::to_string(sshd.port()), fingerprint};
    }, "the key's own question", 60s) : std::nullopt;
    if (key_asks) {
      EXPECT_EQ(key_asks->text("dialog-title"), "Allow use of your key?");
      EXPECT_EQ(key_asks->text("dialog-button-0"), "Deny");
      EXPECT_EQ(sshd.log().substr(log_from).find("Accepted publickey for " + far.name()), std::string::npos)
          << "signed before the key's question was answered";
      p.click(*key_asks, allow_key ? "dialog-button-1" : "dialog-button-0");
    }
    client.join();
    EXPECT_TRUE(agent_asks) << p.report();
    EXPECT_TRUE(key_asks) << p.report();
    if (allow_key) {
      EXPECT_EQ(signed_in.status, 0) << signed_in.errors;
      EXPECT_NE(signed_in.output.find("tpm-ok"), std::string::npos) << signed_in.output;
      EXPECT_NE(sshd.log_once(log_from, "Accepted publickey for " + far.name()).find("ECDSA " + fingerprint),
                std::string::npos);
    } else {
      EXPECT_NE(signed_in.status, 0) << signed_in.output;
    }
    return p.wait([](const Look& l) { return !l.shown("prompt-dialog"); }, "the questions answered").has_value();
  };
  ASSERT_TRUE(sign_in(false)) << p.report();
  // Every use: allowed once, the next sign-in asks again.
  ASSERT_TRUE(sign_in(true)) << p.report();
  ASSERT_TRUE(sign_in(true)) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(KeysPage, AKeyThatAsksAtEveryUseSignsInOnceAllowed) {
  RemoteUser far;
  Program p(World::get(), "keys-every-use");
  HostSteps steps{p, far};
  auto& sshd = World::get().sshd();
  ASSERT_TRUE(steps.add_host("far-ask", World::get().relay().port(), false)) << p.report();
  auto listed = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("nav-keys"); }, "the host list");
  ASSERT_TRUE(listed) << p.report();
  p.click(*listed, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto every_use = [&](const Look& form) -> std::optional<Look> {
    p.click(form, "keys.detail.confirm_every_use");
    return p.wait([](const Look& l) { return l.shown("keys.detail.confirm_every_use"); }, "every use chosen");
  };
  auto made = make_key(p, *page, "asking key", every_use);
  ASSERT_TRUE(made) << p.report();
  const std::string listing = made->text("key-detail-fingerprint");
  std::istringstream fields(listing);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  sshd.authorize(far.name(), trimmed(clipboard()));
  ASSERT_TRUE(choose_host_key(p, "asking")) << p.report();
  const auto log_from = sshd.log().size();
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  auto asked = p.wait([](const Look& l) {
    return l.shown("prompt-dialog") && l.text("dialog-title") == "Allow use of your key?" && l.shown("dialog-button-1");
  }, "the key's question", 60s);
  ASSERT_TRUE(asked) << p.report();
  const auto texts = paragraphs(*asked);
  ASSERT_EQ(texts.size(), 3u) << p.report();
  EXPECT_EQ(texts[0].rfind("Sign in to " + far.name() + "@[127.0.0.1]:", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1], "asking key");
  EXPECT_EQ(texts[2], fingerprint);
  EXPECT_EQ(asked->text("dialog-button-0"), "Deny");
  EXPECT_EQ(asked->text("dialog-button-1"), "Allow");
  p.screenshot("key-login-question");
  EXPECT_EQ(sshd.log().substr(log_from).find("Accepted publickey for " + far.name()), std::string::npos)
      << "signed in before the question was answered";
  p.click(*asked, "dialog-button-1");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find("ED25519 " + fingerprint), std::string::npos) << fingerprint << "\n" << accepted;
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
