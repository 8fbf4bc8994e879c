// Keys that live in this computer's devices, as the window tells of them:
// a TPM key (swtpm) installed on a host signs in at the install's own check,
// after its PIN; a wrong TPM PIN and a TPM that is gone are each said as
// such, never as the server's refusal; without a security key the keys page
// says so (the real libfido2, which finds no device here), a sign-in waits
// for the key to be plugged in, and a libfido2 that cannot be loaded is named;
// a key of a cleared TPM is said to be no longer usable; the agent's
// question names the server the asking ssh dialled. The far
// side is read each time: sshd's log and the account's authorized_keys.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "platform-desktop/tests/fido_stub_layout.h"
#include "testsupport/swtpm.h"

namespace korvane::acceptance {
namespace {

class KeyDevices : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
  }
};

// The "SHA256:..." field of the page's key listing.
std::string fingerprint_of(const std::string& listing) {
  std::istringstream fields(listing);
  std::string bits, fp;
  fields >> bits >> fp;
  return fp;
}

// Whether some visible item of the window reads `text`.
bool reads(const Look& l, const std::string& text) {
  return std::any_of(l.items.begin(), l.items.end(), [&](const Item& i) { return i.visible && i.text == text; });
}

// The keys page from the sidebar.
std::optional<Look> open_keys_page(Program& p) {
  auto side = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the sidebar", 60s);
  if (!side) return std::nullopt;
  p.click(*side, "nav-keys");
  return p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
}

// A server that takes keys only: with the key unable to sign, nothing else can.
ts::SshdOptions keys_only() {
  return ts::SshdOptions{.extra_config = {"KbdInteractiveAuthentication no", "PasswordAuthentication no"},
                         .host_key_types = {"ed25519"},
                         .password_user = false};
}

// A TPM key made on the keys page with `pin`, put into the far account's
// authorized_keys and chosen in the editor of the journey's one saved host,
// which is then saved and dialled, its host key trusted: the look with the
// key's PIN question.
std::optional<Look> dial_with_new_tpm_key(Program& p, HostSteps& steps, ts::Sshd& sshd, const std::string& name,
                                          const std::string& pin) {
  auto page = open_keys_page(p);
  if (!page) return std::nullopt;
  auto made = make_tpm_key(p, *page, name, pin);
  if (!made) return std::nullopt;
  EXPECT_FALSE(made->shown("key-detail-invalidated"));
  const std::string line = copied_public_line(p, *made);
  if (line.empty()) return std::nullopt;
  sshd.authorize(steps.far.name(), line);
  p.click(*made, "hosts");
  auto hosts = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  if (!hosts) return std::nullopt;
  p.click(*first_row_button(*hosts, "edit-"));
  if (!pick_vault_key(p, name) || !steps.save_and_connect() || !steps.trust_key()) return std::nullopt;
  return p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); }, "the PIN question",
                60s);
}

// A TPM key with a PIN, installed from its detail on the host of the open
// tab: the install's check signs in with it, asking its PIN in the sign-in's
// own question, and the host counts as having it.
TEST_F(KeyDevices, ATpmKeyInstalledOnAHostSignsInAtTheInstallsCheck) {
  KORVANE_REQUIRE_PEER(ts::Swtpm::available(), "swtpm");
  ts::Swtpm tpm;
  InstallFarSide far("kvtpminstall");
  ProgramOptions options;
  options.env = tpm.env();
  Program p(World::get(), "tpm-install", options);
  ASSERT_TRUE(connect_by_password(p, far, "far-tpm")) << p.report();
  auto page = open_keys_page(p);
  ASSERT_TRUE(page) << p.report();
  const std::string pin = "4826";
  auto made = make_tpm_key(p, *page, "tpm install", pin);
  ASSERT_TRUE(made) << p.report();
  const std::string fingerprint = fingerprint_of(made->text("key-detail-fingerprint"));
  const std::string line = copied_public_line(p, *made);
  ASSERT_EQ(line.rfind("ecdsa-sha2-nistp256 ", 0), 0u) << line;
  const std::string blob = line.substr(0, line.find(' ', line.find(' ') + 1));

  auto now = p.look();
  ASSERT_TRUE(now);
  auto review = review_install_on(p, *now, "far-tpm");
  ASSERT_TRUE(review) << p.report();
  // The plan names the key's device (this computer, as the vault names it) and where the key lives.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string computer = std::string(host).substr(0, std::string(host).find('.'));
  EXPECT_EQ(review->text("review-install-targets-review-0"), "Key of " + computer) << p.report();
  EXPECT_EQ(review->text("review-install-targets-review-1"), "Key in the TPM");
  EXPECT_EQ(review->text("review-install-targets-review-2"),
            "far-tpm · " + far.user.name + "@127.0.0.1:" + std::to_string(far.sshd->port()));
  p.screenshot("tpm-install-review");
  const auto log_from = far.sshd->log().size();
  p.click(*review, "review-install-targets-apply");

  // The check's sign-in asks the TPM key's PIN, as a sign-in does.
  auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                      "the check's PIN question", 60s);
  ASSERT_TRUE(asked) << p.report();
  p.screenshot("tpm-install-pin");
  EXPECT_EQ(asked->text("dialog-title"), "Allow use of your key?");
  EXPECT_EQ(prompt_paragraphs(*asked), std::vector<std::string>{"Sign in to " + far.user.name + "@127.0.0.1:" +
                                                                std::to_string(far.sshd->port())});
  p.type(pin + "\n");
  auto reported = p.wait([](const Look& l) { return !l.text("review-install-targets-report-0").empty(); },
                         "the install reported", 90s);
  ASSERT_TRUE(reported) << p.report();
  p.screenshot("tpm-install-report");
  EXPECT_EQ(reported->text("review-install-targets-report-0"),
            "far-tpm · Installation finished. The server accepted the key.");
  // The far side: the line where sshd reads it, and sshd took the TPM key at the check.
  const auto text = ts::read_file(far.authorized());
  EXPECT_EQ(text.rfind(blob + " korvane:", 0), 0u) << text;
  const auto accepted = far.sshd->log_once(log_from, "Accepted publickey for " + far.user.name);
  EXPECT_NE(accepted.find("ECDSA " + fingerprint), std::string::npos) << fingerprint << "\n" << accepted;
  auto counted = p.wait([](const Look& l) { return l.text("key-coverage-0") == "Installed on far-tpm."; },
                        "the host counted");
  EXPECT_TRUE(counted) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A TPM key chosen for a host: a wrong PIN is the PIN's refusal, and a TPM
// that has gone away is said as such without a PIN being asked; neither is
// the server's refusal, and no signature reached the server.
TEST_F(KeyDevices, AWrongTpmPinAndAGoneTpmAreSaidAsSuch) {
  KORVANE_REQUIRE_PEER(ts::Swtpm::available(), "swtpm");
  auto tpm = std::make_unique<ts::Swtpm>();
  RemoteUser far("kvtpmerrors");
  ts::Sshd sshd(keys_only());
  ProgramOptions options;
  options.env = tpm->env();
  Program p(World::get(), "tpm-errors", options);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-pin", sshd.port(), false)) << p.report();
  auto log_from = sshd.log().size();
  auto asked = dial_with_new_tpm_key(p, steps, sshd, "tpm pin", "1593");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("dialog-title"), "Allow use of your key?");
  p.type("8888\n");
  auto refused = p.wait([](const Look& l) { return l.shown("connection-error-detail"); }, "the PIN's refusal", 60s);
  ASSERT_TRUE(refused) << p.report();
  p.screenshot("tpm-wrong-pin");
  EXPECT_EQ(refused->text("connection-error-detail"), "The PIN was not accepted.") << p.report();
  EXPECT_FALSE(reads(*refused, "Sign-in rejected")) << p.report();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sshd.log().substr(log_from).find("Accepted"), std::string::npos) << sshd.log().substr(log_from);

  // The TPM gone: nothing is asked, and the window says where the fault is.
  tpm->stop();
  log_from = sshd.log().size();
  ASSERT_TRUE(steps.connect_again()) << p.report();
  auto gone = p.wait([](const Look& l) {
    return l.shown("connection-error-detail") || (l.shown("prompt-dialog") && l.focused("credential"));
  }, "the TPM's absence", 60s);
  ASSERT_TRUE(gone) << p.report();
  p.screenshot("tpm-gone");
  EXPECT_FALSE(gone->shown("prompt-dialog")) << "a PIN asked for a TPM that is not there";
  EXPECT_EQ(gone->text("connection-error-detail"), "The TPM is not available right now.") << p.report();
  EXPECT_FALSE(reads(*gone, "Sign-in rejected")) << p.report();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sshd.log().substr(log_from).find("Accepted"), std::string::npos) << sshd.log().substr(log_from);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A TPM key that signed in once, then its TPM cleared: the next sign-in
// cannot use it, and the keys page says the key can no longer be used.
TEST_F(KeyDevices, AKeyOfAClearedTpmIsSaidToBeNoLongerUsable) {
  KORVANE_REQUIRE_PEER(ts::Swtpm::available() && ts::find_program("tpm2_clear").has_value(), "swtpm, tpm2-tools");
  ts::Swtpm tpm;
  RemoteUser far("kvtpmcleared");
  ts::Sshd sshd(keys_only());
  ProgramOptions options;
  options.env = tpm.env();
  Program p(World::get(), "tpm-cleared", options);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-cleared", sshd.port(), false)) << p.report();
  const std::string pin = "2684";
  auto log_from = sshd.log().size();
  auto asked = dial_with_new_tpm_key(p, steps, sshd, "tpm cleared", pin);
  ASSERT_TRUE(asked) << p.report();
  p.type(pin + "\n");
  for (int i = 0; i < 600 && sshd.log().substr(log_from).find("Accepted publickey") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(sshd.log().substr(log_from).find("Accepted publickey"), std::string::npos) << sshd.log().substr(log_from);

  ASSERT_TRUE(close_tab(p, "far-cleared")) << p.report();

  auto cleared = ts::run({"tpm2_clear", "-c", "p"}, std::nullopt, tpm.env());
  ASSERT_EQ(cleared.status, 0) << cleared.output;
  log_from = sshd.log().size();
  ASSERT_TRUE(steps.connect_again()) << p.report();
  auto failed = p.wait([](const Look& l) {
    return l.shown("connection-error-detail") || (l.shown("prompt-dialog") && l.focused("credential"));
  }, "the sign-in's end", 60s);
  ASSERT_TRUE(failed) << p.report();
  if (failed->shown("prompt-dialog")) {
    p.type(pin + "\n");
    failed = p.wait([](const Look& l) { return l.shown("connection-error-detail"); }, "the sign-in's end", 60s);
    ASSERT_TRUE(failed) << p.report();
  }
  p.screenshot("tpm-cleared-sign-in");
  EXPECT_FALSE(reads(*failed, "Sign-in rejected")) << "the server is not the cause";
  EXPECT_EQ(failed->text("connection-error-detail"), "This key can no longer be used.") << p.report();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sshd.log().substr(log_from).find("Accepted"), std::string::npos) << sshd.log().substr(log_from);

  auto keys = open_keys_page(p);
  ASSERT_TRUE(keys) << p.report();
  auto row = p.wait([](const Look& l) { return key_row(l, "tpm cleared") != nullptr; }, "the key listed");
  ASSERT_TRUE(row) << p.report();
  p.click(*key_row(*row, "tpm cleared"));
  auto said = p.wait([](const Look& l) {
    return l.text("key-detail-name") == "tpm cleared" && l.shown("key-detail-invalidated");
  }, "the key said to be unusable", 30s);
  ASSERT_TRUE(said) << p.report();
  p.screenshot("tpm-cleared-key");
  EXPECT_EQ(said->text("key-detail-invalidated"), "This key can no longer be used.");
  // Nothing that needs the key to sign is offered for it.
  EXPECT_FALSE(said->shown("install-on-hosts")) << "an install of a key that cannot sign";
  EXPECT_FALSE(said->shown("key-offer-in-agent")) << "the agent offered a key that cannot sign";
  EXPECT_TRUE(said->shown("copy-public-key"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// This computer's own libfido2 (it finds no device here): loading the
// device's keys and a new key on a security key both say that no security
// key is plugged in.
TEST_F(KeyDevices, WithoutASecurityKeyTheKeysPageSaysNoneIsPluggedIn) {
  Program p(World::get(), "no-security-key");
  auto page = open_keys_page(p);
  ASSERT_TRUE(page) << p.report();
  const std::string none = "Plug in your security key or hold it to the device, then try again.";
  auto loadable = p.wait([](const Look& l) {
    const auto* b = l.find("load-resident-keys");
    return b && b->visible && b->enabled;
  }, "the load button, libfido2 loaded");
  ASSERT_TRUE(loadable) << p.report();
  EXPECT_FALSE(loadable->shown("security-keys-missing"));
  p.click(*loadable, "load-resident-keys");
  auto loaded = p.wait([&](const Look& l) { return l.text("keys-notice") == none; }, "the load's no-device notice", 60s);
  ASSERT_TRUE(loaded) << p.report();
  p.screenshot("no-security-key-load");

  auto sk = security_key_form(p, *loaded, "absent key");
  ASSERT_TRUE(sk) << p.report();
  p.click(*sk, "generate-key");
  // A fresh vault's recovery words come first; the creation goes on after them.
  auto next = p.wait([&](const Look& l) { return l.shown("show-recovery") || l.text("keys-notice") == none; },
                     "the recovery words, or the notice", 60s);
  ASSERT_TRUE(next) << p.report();
  if (next->shown("show-recovery")) ASSERT_TRUE(answer_keys_recovery(p, *next)) << p.report();
  auto created = p.wait([&](const Look& l) { return l.text("keys-notice") == none && !l.shown("prompt-dialog"); },
                        "the creation's no-device notice", 60s);
  ASSERT_TRUE(created) << p.report();
  p.screenshot("no-security-key-create");
  EXPECT_FALSE(reads(*created, "Something went wrong. Try again.")) << p.report();
  EXPECT_FALSE(key_row(*created, "absent key")) << "no key without a device";
  EXPECT_EQ(p.qml_warnings(), "");
}

// A libfido2 that cannot be loaded (one that lacks a function the program
// needs, found first): the page says so where the security keys would be.
TEST_F(KeyDevices, ALibfido2ThatCannotBeLoadedIsNamed) {
  const fs::path lib = fido::testing::stub_library("lacking");
  ASSERT_TRUE(fs::exists(lib)) << lib;
  ProgramOptions options;
  options.env = {"LD_LIBRARY_PATH=" + lib.parent_path().string()};
  Program p(World::get(), "fido-missing", options);
  auto page = open_keys_page(p);
  ASSERT_TRUE(page) << p.report();
  const std::string missing = "The library for security keys is missing. Install libfido2.";
  auto said = p.wait([&](const Look& l) { return l.text("security-keys-missing") == missing && l.shown("security-keys-missing"); },
                     "the missing library named");
  ASSERT_TRUE(said) << p.report();
  EXPECT_FALSE(said->find("load-resident-keys")->enabled);
  p.click(*said, "new-key");
  auto form = p.wait([](const Look& l) { return l.focused("new-key-name-input") && l.shown("security-key-state"); },
                     "the new-key form");
  ASSERT_TRUE(form) << p.report();
  p.screenshot("fido-missing-form");
  EXPECT_EQ(form->text("security-key-state"), missing);
  EXPECT_FALSE(form->find("security-key-location-choice")->enabled);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A security key that is not plugged in when a sign-in needs it: the window
// asks for it and looks for it; plugged in, the sign-in goes on to its touch
// and sshd takes the key.
TEST_F(KeyDevices, ASignInWaitsForTheSecurityKeyToBePluggedIn) {
  const fs::path lib = fido::testing::stub_library("authenticator");
  ASSERT_TRUE(fs::exists(lib)) << lib;
  ts::TempDir device("kv-fido-plug");
  auto touch = [&] { std::ofstream(device.path() / "touch") << "1"; };
  auto device_waits = [&] { return fs::exists(device.path() / "waiting"); };
  const fs::path unplugged = device.path() / "unplugged";
  RemoteUser far("kvplugin");
  ts::Sshd sshd(keys_only());
  ProgramOptions options;
  options.env = {"LD_LIBRARY_PATH=" + lib.parent_path().string(), "KORVANE_FIDO_AUTHENTICATOR=" + device.path().string()};
  Program p(World::get(), "fido-plug", options);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-plug", sshd.port(), false)) << p.report();
  auto page = open_keys_page(p);
  ASSERT_TRUE(page) << p.report();
  auto first = make_key(p, *page, "vault key");  // the recovery words, once
  ASSERT_TRUE(first) << p.report();

  auto sk = security_key_form(p, *first, "plug key");
  ASSERT_TRUE(sk) << p.report();
  p.click(*sk, "generate-key");
  ASSERT_TRUE(p.wait([&](const Look& l) { return l.shown("prompt-dialog") && device_waits(); }, "the touch", 60s))
      << p.report();
  touch();
  auto made = p.wait([](const Look& l) { return !l.shown("prompt-dialog") && l.text("key-detail-name") == "plug key"; },
                     "the security key made", 60s);
  ASSERT_TRUE(made) << p.report();
  const std::string fingerprint = fingerprint_of(made->text("key-detail-fingerprint"));
  const std::string line = copied_public_line(p, *made);
  ASSERT_EQ(line.rfind("sk-ecdsa-sha2-nistp256@openssh.com ", 0), 0u) << line;
  sshd.authorize(far.name(), line);

  p.click(*made, "hosts");
  auto hosts = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*first_row_button(*hosts, "edit-"));
  { std::ofstream(unplugged) << "1"; }
  // The vault holds two keys: the security key is the one searched for.
  ASSERT_TRUE(pick_vault_key(p, "plug")) << p.report();
  const auto log_from = sshd.log().size();
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  auto insert = p.wait([](const Look& l) { return l.text("dialog-title") == "Insert your security key"; },
                       "the plug-in notice", 60s);
  ASSERT_TRUE(insert) << p.report();
  p.screenshot("security-key-insert");
  // Looked for while the notice stands: plugged in a moment later, it is found.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(p.look()->text("dialog-title") == "Insert your security key") << p.report();
  fs::remove(unplugged);
  auto touching = p.wait([&](const Look& l) { return l.text("dialog-title") == "Touch your security key" && device_waits(); },
                         "the touch notice once plugged in", 30s);
  ASSERT_TRUE(touching) << p.report();
  touch();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find("ECDSA-SK " + fingerprint), std::string::npos) << fingerprint << "\n" << accepted;
  EXPECT_EQ(p.qml_warnings(), "");
}

// The agent socket's question for a sign-in names the server the asking
// ssh is connected to, though the window trusts the same server key under
// another port (the relay's, where the window's own host reaches it).
TEST_F(KeyDevices, TheAgentsQuestionNamesTheServerSshDialled) {
  KORVANE_REQUIRE_PEER(ts::find_program("ssh").has_value(), "ssh");
  RemoteUser far;
  Program p(World::get(), "agent-port");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-relay", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  auto page = open_keys_page(p);
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "agent key");
  ASSERT_TRUE(made) << p.report();
  const std::string line = copied_public_line(p, *made);
  ASSERT_FALSE(line.empty()) << p.report();
  const fs::path sock = serve_key_in_agent(p, *made);
  ASSERT_FALSE(sock.empty()) << p.report();

  auto& sshd = World::get().sshd();
  ASSERT_NE(sshd.port(), World::get().relay().port());
  sshd.authorize(far.name(), line);
  const auto log_from = sshd.log().size();
  ts::CommandResult signed_in;
  std::thread client([&] { signed_in = ssh_through_agent(sock, sshd.port(), far.name(), "echo agent-ok"); });
  auto asked = p.wait([](const Look& l) {
    return l.shown("prompt-dialog") && l.text("dialog-title") == "Allow use of your key?" && l.shown("dialog-button-1");
  }, "the agent's question", 60s);
  std::vector<std::string> shown;
  if (asked) {
    shown = prompt_paragraphs(*asked);
    p.screenshot("agent-question-port");
    p.click(*asked, "dialog-button-1");
  }
  client.join();
  ASSERT_TRUE(asked) << p.report();
  const std::string dialled = "For: " + far.name() + "@[127.0.0.1]:" + std::to_string(sshd.port());
  EXPECT_NE(std::find(shown.begin(), shown.end(), dialled), shown.end()) << ::testing::PrintToString(shown);
  EXPECT_EQ(signed_in.status, 0) << signed_in.errors;
  EXPECT_NE(sshd.log_once(log_from, "Accepted publickey for " + far.name()).find("ED25519"), std::string::npos);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
