// What the window says after a key is gone, a deploy is refused and a key
// file comes into a fresh vault, each read from the screen and from the far
// side. A host whose key was deleted does not sign in, and says the key is
// missing (sshd saw no key at all), not that the server refused. An install
// whose sign-in check the server refuses leaves the host out of the key's
// installed and verified hosts; once the server reads the line, the same
// install counts it. A fresh vault asks its recovery words before a key file's
// passphrase, so the passphrase is asked once.
#include <algorithm>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"

namespace korvane::acceptance {
namespace {

class KeyOutcomes : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
    KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen").has_value(), "ssh-keygen");
  }
};

// Whether some visible item of the window reads `text`.
bool reads(const Look& l, const std::string& text) {
  return std::any_of(l.items.begin(), l.items.end(), [&](const Item& i) { return i.visible && i.text == text; });
}

// The second field of `ssh-keygen -l`: "SHA256:...".
std::string keygen_fingerprint(const fs::path& pub) {
  auto r = ts::run({"ssh-keygen", "-l", "-f", pub.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream fields(r.output);
  std::string bits, fp;
  fields >> bits >> fp;
  return fp;
}

// The "SHA256:..." field of a key listing.
std::string sha256_of(const std::string& listing) {
  const auto at = listing.find("SHA256:");
  if (at == std::string::npos) return listing;
  return listing.substr(at, listing.find(' ', at) - at);
}

TEST_F(KeyOutcomes, AHostWhoseKeyWasDeletedSaysTheKeyIsMissing) {
  RemoteUser far("kvgonekey");
  Program p(World::get(), "deleted-key");
  HostSteps steps{p, far};
  // A server that takes keys only: with the key gone, nothing else can sign in.
  ts::Sshd sshd({.extra_config = {"KbdInteractiveAuthentication no", "PasswordAuthentication no"},
                 .host_key_types = {"ed25519"},
                 .password_user = false});
  ASSERT_TRUE(steps.add_host("far-gone", sshd.port(), false)) << p.report();
  auto listed = p.wait([](const Look& l) { return l.shown("host-list-page") && first_row_button(l, "edit-"); },
                       "the saved host in the list");
  ASSERT_TRUE(listed) << p.report();

  // A key made here, its line where the server reads it, chosen for the host: it signs in.
  p.click(*listed, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "soon gone");
  ASSERT_TRUE(made) << p.report();
  const std::string fingerprint = made->text("key-detail-fingerprint");
  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string line = trimmed(clipboard());
  ASSERT_EQ(line.rfind("ssh-ed25519 ", 0), 0u) << line;
  sshd.authorize(far.name(), line);
  p.click(*made, "hosts");
  auto hosts = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*first_row_button(*hosts, "edit-"));
  const std::string key_id = choose_vault_key(p);
  ASSERT_FALSE(key_id.empty()) << p.report();
  auto log_from = sshd.log().size();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  ASSERT_NE(accepted.find("Accepted publickey for " + far.name()), std::string::npos) << accepted;

  // The tab closed, then the key deleted on the keys page, after its question.
  p.click(*p.look(), "close-terminal");
  auto closing = p.wait([](const Look& m) { return m.shown("dialog.close_sessions.confirm") || !m.shown("terminal"); },
                        "the tab closing");
  ASSERT_TRUE(closing) << p.report();
  if (closing->shown("dialog.close_sessions.confirm")) p.click(*closing, "dialog.close_sessions.confirm");
  auto shell = p.wait([](const Look& m) { return !m.shown("terminal") && m.shown("nav-keys"); }, "the tab gone");
  ASSERT_TRUE(shell) << p.report();
  p.click(*shell, "nav-keys");
  auto keys = p.wait([](const Look& l) { return key_row(l, "soon gone") != nullptr; }, "the key listed");
  ASSERT_TRUE(keys) << p.report();
  p.click(*key_row(*keys, "soon gone"));
  auto selected = p.wait([](const Look& l) { return l.text("key-detail-name") == "soon gone" && l.shown("delete-key"); },
                         "the key selected");
  ASSERT_TRUE(selected) << p.report();
  p.click(*selected, "delete-key");
  auto asked = p.wait([](const Look& l) { return l.shown("action.delete"); }, "the delete question");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "action.delete");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("keys-empty") && !key_row(l, "soon gone"); }, "the key deleted"))
      << p.report();

  // Connect again: the window says the key is not there; the server was offered nothing.
  log_from = sshd.log().size();
  ASSERT_TRUE(steps.connect_again()) << p.report();
  auto failed = p.wait([](const Look& l) { return l.shown("connection-error-detail"); }, "the connection's failure", 60s);
  ASSERT_TRUE(failed) << p.report();
  p.screenshot("deleted-key-failure");
  EXPECT_EQ(failed->text("connection-error-detail"), "The key for this sign-in is not available.") << p.report();
  EXPECT_FALSE(reads(*failed, "Sign-in rejected")) << p.report();
  // The panel's details as copied: its title, the endpoint and the detail.
  p.click(*failed, "copy-connection-error");
  const std::string copied = "Korvane could not connect to far-gone.\n" + far.name() + "@127.0.0.1:" +
                             std::to_string(sshd.port()) + "\nThe key for this sign-in is not available.";
  EXPECT_TRUE(ts::wait_until([&] { return clipboard() == copied; }, 10s, 100ms)) << clipboard();
  // sshd logs every key offered to it; this attempt shows none and no sign-in.
  std::this_thread::sleep_for(1s);
  const auto attempt = sshd.log().substr(log_from);
  EXPECT_EQ(attempt.find("publickey"), std::string::npos) << attempt;
  EXPECT_EQ(attempt.find("Accepted"), std::string::npos) << attempt;
  EXPECT_EQ(attempt.find(sha256_of(fingerprint)), std::string::npos) << attempt;

  // The panel's Edit: the host's editor, its key list as it was.
  auto panel = p.look();
  ASSERT_TRUE(panel);
  p.click(*panel, "edit-connection");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address") && l.shown("host-port"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();

  // The host's other way in is still tried: on a server that also asks the
  // password (keyboard-interactive), the same host signs in with it.
  auto& world = World::get().sshd();
  p.click(*editor, "host-port");
  p.key("ctrl+a");
  p.type(std::to_string(World::get().relay().port()));
  log_from = world.log().size();
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto by_password = world.log_once(log_from, "Accepted keyboard-interactive");
  EXPECT_NE(by_password.find("Accepted keyboard-interactive/pam for " + far.name()), std::string::npos) << by_password;
  EXPECT_EQ(by_password.find("publickey"), std::string::npos) << by_password;
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(KeyOutcomes, AnInstallTheServerRefusesAtItsCheckDoesNotCountTheHost) {
  // Its sshd reads only its own folder's keys, never ~/.ssh/authorized_keys.
  InstallFarSide far("kvkeyrefused", false);
  Program p(World::get(), "install-refused");
  ASSERT_TRUE(connect_by_password(p, far, "far-refusing")) << p.report();

  auto shell = p.look();
  ASSERT_TRUE(shell);
  p.click(*shell, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "deploy key");
  ASSERT_TRUE(made) << p.report();
  const std::string fingerprint = made->text("key-detail-fingerprint");
  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string copied = trimmed(clipboard());
  // Type and blob, without a comment.
  const std::string line_of_key = copied.substr(0, copied.find(' ', copied.find(' ') + 1));
  ASSERT_EQ(line_of_key.rfind("ssh-ed25519 ", 0), 0u) << copied;

  // Installs on the tab's host; `report` is what the run says.
  auto install = [&](const std::string& report) -> std::optional<Look> {
    auto now = p.look();
    if (!now) return {};
    auto offered = [](const Look& l) { return l.text("install-target-0") == "far-refusing"; };
    p.click(*now, "install-on-hosts");
    auto picker = p.wait(offered, "the host offered", 10s);
    if (!picker) {
      // A click while the notice above re-laid the detail out can miss: once more.
      now = p.look();
      if (!now) return {};
      p.click(*now, "install-on-hosts");
      picker = p.wait(offered, "the host offered");
    }
    if (!picker) return {};
    p.click(*picker, "install-target-0");
    auto ticked = p.wait([](const Look& l) { return l.text("review-install-targets") == "Install on 1 host"; }, "ticked");
    if (!ticked) return {};
    p.click(*ticked, "review-install-targets");
    auto review = p.wait([](const Look& l) { return l.shown("review-install-targets-apply"); }, "the plan");
    if (!review) return {};
    p.click(*review, "review-install-targets-apply");
    return p.wait([&](const Look& l) { return l.text("review-install-targets-report-0") == report; }, report, 60s);
  };

  auto log_from = far.sshd->log().size();
  auto refused = install("far-refusing · Installation finished. The server rejected the key.");
  ASSERT_TRUE(refused) << p.report();
  // The far side: the line is in ~/.ssh/authorized_keys, which this sshd does not read; its check was refused.
  const auto text = ts::read_file(far.authorized());
  EXPECT_EQ(text.rfind(line_of_key, 0), 0u) << text;
  const auto check = far.sshd->log().substr(log_from);
  EXPECT_EQ(check.find("Accepted publickey"), std::string::npos) << check;
  // The row and the detail: not installed anywhere, nothing verified.
  auto row = p.wait([](const Look& l) { return l.text("key-coverage-0") == "Not installed on any host yet."; },
                    "the row after the refusal");
  ASSERT_TRUE(row) << p.report();
  p.screenshot("install-refused");
  EXPECT_FALSE(row->shown("key-verified-hosts")) << p.report();
  EXPECT_FALSE(reads(*row, "Installed on far-refusing.")) << p.report();

  // The line where this sshd reads keys: the same install now counts the host.
  far.sshd->authorize(far.user.name, trimmed(text.substr(0, text.find('\n'))));
  log_from = far.sshd->log().size();
  auto taken = install("far-refusing · Installation finished. The server accepted the key.");
  ASSERT_TRUE(taken) << p.report();
  EXPECT_NE(far.sshd->log_once(log_from, "Accepted publickey").find(sha256_of(fingerprint)), std::string::npos)
      << far.sshd->log().substr(log_from);
  auto counted = p.wait([](const Look& l) {
    return l.text("key-coverage-0") == "Installed on far-refusing." && l.shown("key-verified-hosts");
  }, "the host counted");
  ASSERT_TRUE(counted) << p.report();
  p.click(*counted, "key-verified-hosts");
  auto verified = p.wait([](const Look& l) { return l.shown("key-verified-host-0"); }, "the verified hosts");
  ASSERT_TRUE(verified) << p.report();
  EXPECT_EQ(verified->text("key-verified-host-0"), "far-refusing");
  EXPECT_FALSE(verified->shown("key-verified-host-1"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// A public key another machine holds the private half of, named by a host:
// the key's detail says the host lacks it and names the host; once it is
// installed there the host no longer lacks it, and the server holds the line.
TEST_F(KeyOutcomes, AHostThatOffersAKeyLacksItUntilItIsInstalledThere) {
  InstallFarSide far("kvkeylacking");
  Program p(World::get(), "key-lacking");
  ASSERT_TRUE(connect_by_password(p, far, "far-lacking")) << p.report();

  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "lack@elsewhere", "-f",
                      (ssh_dir / "lack").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  const std::string pub = trimmed(ts::read_file(ssh_dir / "lack.pub"));
  const std::string type_and_blob = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
  auto only = import_public_key(p, ssh_dir / "lack.pub", "lack");
  ASSERT_TRUE(only) << p.report();
  EXPECT_FALSE(only->shown("key-missing-hosts")) << "no host names the key yet";

  // The host's sign-in names the key.
  p.click(*only, "hosts");
  auto hosts = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*first_row_button(*hosts, "edit-"));
  ASSERT_TRUE(pick_vault_key(p, "lack")) << p.report();
  ASSERT_TRUE(click_in_editor(p, "save")) << p.report();
  auto saved = p.wait([](const Look& l) { return !l.shown("save-connect") && l.shown("nav-keys"); }, "the host saved");
  ASSERT_TRUE(saved) << p.report();

  // The key's detail: missing on that host, named.
  p.click(*saved, "nav-keys");
  auto keys = p.wait([](const Look& l) { return key_row(l, "lack") != nullptr; }, "the key listed");
  ASSERT_TRUE(keys) << p.report();
  p.click(*key_row(*keys, "lack"));
  auto lacking = p.wait([](const Look& l) {
    return l.text("key-detail-name") == "lack" && l.text("key-missing-hosts") == "Missing on 1 host";
  }, "the host that lacks the key counted");
  ASSERT_TRUE(lacking) << p.report();
  p.click(*lacking, "key-missing-hosts");
  auto named = p.wait([](const Look& l) { return l.shown("key-missing-host-0"); }, "the host that lacks the key");
  ASSERT_TRUE(named) << p.report();
  p.screenshot("key-missing-host");
  EXPECT_EQ(named->text("key-missing-host-0"), "far-lacking");
  EXPECT_FALSE(named->shown("key-missing-host-1"));

  // Installed there over the host's tab: nothing is missing any more.
  auto review = review_install_on(p, *named, "far-lacking");
  ASSERT_TRUE(review) << p.report();
  p.click(*review, "review-install-targets-apply");
  auto reported = p.wait([](const Look& l) {
    return l.text("review-install-targets-report-0").starts_with("far-lacking · Installation finished.");
  }, "the install reported", 60s);
  ASSERT_TRUE(reported) << p.report();
  auto covered = p.wait([](const Look& l) {
    return l.text("key-coverage-0") == "Installed on far-lacking." && !l.shown("key-missing-hosts");
  }, "the host no longer lacking the key");
  ASSERT_TRUE(covered) << p.report();
  p.screenshot("key-missing-none");
  const auto text = ts::read_file(far.authorized());
  EXPECT_NE(text.find(type_and_blob), std::string::npos) << text;
  EXPECT_EQ(p.qml_warnings(), "");
}

// The passphrase questions of a fresh vault's key file, counted: each must
// come after the recovery words, once.
struct Questions {
  Program& p;
  int asked = 0;
  // Answers questions with `answer` until `done` holds.
  std::optional<Look> until(const std::function<bool(const Look&)>& done, const std::string& answer,
                            const std::string& what) {
    for (;;) {
      auto next = p.wait([&](const Look& l) { return done(l) || (l.shown("prompt-dialog") && l.focused("credential")); },
                         what, 60s);
      if (!next || done(*next)) return next;
      ++asked;
      if (asked > 3) return {};
      p.type(answer + "\n");
      p.wait([](const Look& l) { return !l.shown("prompt-dialog"); }, "the question gone");
    }
  }
};

TEST_F(KeyOutcomes, AKeyFileIntoAFreshVaultAsksTheRecoveryWordsFirstAndItsPassphraseOnce) {
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "a public key completed from its file" : "a key file imported");
    Program p(World::get(), complete ? "fresh-complete" : "fresh-import");
    auto start = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the workspace", 60s);
    ASSERT_TRUE(start) << p.report();
    const auto ssh_dir = p.home()->path() / ".ssh";
    fs::create_directories(ssh_dir);
    auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-a", "16", "-N", "pw-once", "-C", "fresh@file", "-f",
                        (ssh_dir / "id_fresh").string()});
    ASSERT_EQ(gen.status, 0) << gen.output;
    const std::string fingerprint = keygen_fingerprint(ssh_dir / "id_fresh.pub");
    std::optional<Look> page;
    if (complete) {
      // The public half alone first, as one brings it from another machine.
      fs::rename(ssh_dir / "id_fresh.pub", ssh_dir / "fresh.pub");
      page = import_public_key_to_complete(p, ssh_dir / "fresh.pub", "fresh", "id_fresh");
    } else {
      p.click(*start, "nav-keys");
      auto keys = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("import-key"); }, "the keys page");
      ASSERT_TRUE(keys) << p.report();
      p.click(*keys, "import-key");
      page = p.wait([](const Look& l) { return l.shown("key-file-id_fresh"); }, "the key file offered");
    }
    ASSERT_TRUE(page) << p.report();
    p.click(*page, "key-file-id_fresh");
    p.click(*page, "import-key-submit");

    // The recovery words come before any question about the file.
    Questions questions{p};
    auto words = questions.until([](const Look& l) { return l.shown("show-recovery"); }, "pw-once", "the recovery words");
    ASSERT_TRUE(words) << p.report();
    EXPECT_EQ(questions.asked, 0) << "the passphrase was asked before the recovery words";
    ASSERT_TRUE(answer_keys_recovery(p, *words)) << p.report();
    const std::string stored = complete ? "Done" : "The key is imported.";
    // The notice may come a frame before the detail shows the whole key.
    auto done = questions.until([&](const Look& l) {
      return l.text("keys-notice") == stored && !l.shown("prompt-dialog") && !l.shown("complete-key");
    }, "pw-once", "the key stored and shown whole");
    ASSERT_TRUE(done) << p.report();
    EXPECT_EQ(questions.asked, 1) << "the file's passphrase is asked once";
    // What the vault holds: the file's key, whole.
    EXPECT_EQ(sha256_of(done->text("key-detail-fingerprint")), fingerprint);
    EXPECT_FALSE(done->shown("complete-key"));
    p.screenshot(complete ? "fresh-complete" : "fresh-import");
    EXPECT_EQ(p.qml_warnings(), "");
  }
}

}  // namespace
}  // namespace korvane::acceptance
