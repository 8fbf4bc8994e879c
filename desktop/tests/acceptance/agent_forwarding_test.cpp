// A host that forwards the agent, through the window: a key made on the keys
// page and offered in the agent is what the far shell's `ssh-add -l` lists.
// A sign-in onwards from there asks the window first: refused, the far ssh
// fails; allowed, sshd logs the key; allowed with "don't ask again" ticked,
// the next sign-in to the same target is not asked. The same server saved
// without forwarding gives its shell no agent at all.
#include <sstream>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"

namespace korvane::acceptance {
namespace {

// A command typed into the far shell whose output and exit status land in a
// file of the far user's home; the file's text once the status is there.
std::optional<std::string> far_run(Program& p, const RemoteUser& far, const std::string& name,
                                   const std::string& command, std::chrono::milliseconds limit = 90s) {
  const fs::path out = far.file(name);
  p.type("{ " + command + "; } >" + out.string() + " 2>&1; echo rc=$? >>" + out.string() + "\n");
  std::string text;
  const bool done = ts::wait_until([&] {
    text = ts::read_file(out);
    return text.find("rc=") != std::string::npos && text.back() == '\n';
  }, limit);
  if (!done) return std::nullopt;
  return text;
}

// The connection's first questions: the host key (when the address is new to
// the vault) and the password; then the far shell's prompt.
bool sign_in(Program& p, HostSteps& steps) {
  auto q = p.wait([](const Look& l) {
    return l.shown("prompt-dialog") && (l.shown("dialog-button-2") || l.focused("credential"));
  }, "the host-key or password question", 60s);
  if (!q) return false;
  if (!q->focused("credential") && !steps.trust_key()) return false;
  if (!steps.give_password()) return false;
  return p.wait_prompt(60s).has_value();
}

bool has_paragraph(const Look& l, const std::string& text) {
  for (const auto* it : l.all("dialog-paragraph"))
    if (it->visible && it->text == text) return true;
  return false;
}

TEST(AgentForwarding, TheFarShellListsTheOfferedKeyAndEachSignInOnwardsIsAsked) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
  KORVANE_REQUIRE_PEER(ts::find_program("ssh-add").has_value(), "ssh-add");
  RemoteUser far;
  auto& sshd = World::get().sshd();
  Program p(World::get(), "agent-forward");
  HostSteps steps{p, far};

  // The key: made on the keys page, its public line for the onward sign-in, offered in the agent.
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("nav-keys"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto made = make_key(p, *page, "fwd key");
  ASSERT_TRUE(made) << p.report();
  std::istringstream listing(made->text("key-detail-fingerprint"));
  std::string bits, fingerprint;
  listing >> bits >> fingerprint;
  ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << made->text("key-detail-fingerprint");
  p.click(*made, "copy-public-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied"))
      << p.report();
  const std::string line = trimmed(clipboard());
  ASSERT_EQ(line.rfind("ssh-ed25519 ", 0), 0u) << line;
  sshd.authorize(far.name(), line);
  p.click(*made, "key-offer-in-agent");
  auto offered = p.wait([](const Look& l) { return l.text("agent-offered") == "The agent offers 1 of at most 16 keys."; },
                        "the key offered");
  ASSERT_TRUE(offered) << p.report();

  // A host that forwards the agent, signed in by password.
  p.click(*offered, "hosts");
  ASSERT_TRUE(steps.add_host("far-forward", World::get().relay().port(), false)) << p.report();
  auto listed = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  ASSERT_TRUE(listed) << p.report();
  p.click(*first_row_button(*listed, "edit-"));
  ASSERT_TRUE(steps.click_in_editor("forward-key")) << p.report();
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(sign_in(p, steps)) << p.report();

  // The far side's agent holds the offered key alone; listing asks nothing.
  auto keys = far_run(p, far, "agent-list", "ssh-add -l");
  ASSERT_TRUE(keys) << p.report();
  EXPECT_NE(keys->find("rc=0"), std::string::npos) << *keys;
  EXPECT_NE(keys->find(fingerprint), std::string::npos) << *keys;
  EXPECT_EQ(std::count(keys->begin(), keys->end(), '\n'), 2) << *keys;
  auto quiet = p.look();
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->shown("prompt-dialog"));

  // Onwards to the same server as the same user, with only the forwarded agent to sign.
  const std::string onward = "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o "
                             "UserKnownHostsFile=/dev/null -o IdentityFile=none -o PasswordAuthentication=no -p " +
                             std::to_string(sshd.port()) + " " + far.name() + "@127.0.0.1 echo onward-ok";
  const auto question = [](const Look& l) {
    return l.shown("prompt-dialog") && l.text("dialog-title") == "Allow use of your key?" && l.shown("dialog-button-1");
  };
  const struct {
    const char* name;
    int button;     // 0 Deny, 1 Allow
    bool remember;  // "don't ask again" ticked before Allow
    bool signs_in;
  } answers[] = {{"denied", 0, false, false}, {"allowed", 1, false, true}, {"remembered", 1, true, true}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    const auto log_from = sshd.log().size();
    const fs::path out = far.file(std::string("onward-") + a.name);
    p.type(onward + " >" + out.string() + " 2>&1; echo rc=$? >>" + out.string() + "\n");
    auto asked = p.wait(question, "the forwarded signature's question", 60s);
    ASSERT_TRUE(asked) << p.report();
    EXPECT_TRUE(has_paragraph(*asked, "A program on far-forward wants to use your key fwd key.")) << asked->raw;
    // What it is for: the onward sign-in, named by the session binding.
    EXPECT_EQ(asked->text("use-key-target").rfind("For: ", 0), 0u) << asked->text("use-key-target");
    EXPECT_NE(asked->text("use-key-target").find(far.name()), std::string::npos) << asked->text("use-key-target");
    ASSERT_TRUE(asked->shown("use-key-remember"));
    if (a.remember) p.click(*asked, "use-key-remember");
    EXPECT_EQ(asked->text("dialog-button-0"), "Deny");
    EXPECT_EQ(asked->text("dialog-button-1"), "Allow");
    p.click(*asked, "dialog-button-" + std::to_string(a.button));
    std::string text;
    ASSERT_TRUE(ts::wait_until([&] {
      text = ts::read_file(out);
      return text.find("rc=") != std::string::npos && text.back() == '\n';
    }, 90s)) << p.report();
    EXPECT_EQ(text.find("onward-ok") != std::string::npos, a.signs_in) << text;
    EXPECT_EQ(text.find("rc=0") != std::string::npos, a.signs_in) << text;
    if (a.signs_in)
      EXPECT_NE(sshd.log_once(log_from, "Accepted publickey for " + far.name()).find(fingerprint), std::string::npos);
    ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("prompt-dialog"); }, "the question answered")) << p.report();
  }
  // Remembered: the same sign-in again is not asked.
  auto again = far_run(p, far, "onward-again", onward);
  ASSERT_TRUE(again) << p.report();
  EXPECT_NE(again->find("onward-ok"), std::string::npos) << *again;
  auto after = p.look();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->shown("prompt-dialog"));

  // The same server saved without forwarding: its shell has no agent.
  auto back = p.look();
  ASSERT_TRUE(back);
  p.click(*back, "hosts");
  ASSERT_TRUE(steps.add_host("far-plain", World::get().relay().port(), true)) << p.report();
  ASSERT_TRUE(sign_in(p, steps)) << p.report();
  auto none = far_run(p, far, "agent-none", "echo sock=${SSH_AUTH_SOCK:-none}; ssh-add -l");
  ASSERT_TRUE(none) << p.report();
  EXPECT_NE(none->find("sock=none"), std::string::npos) << *none;
  EXPECT_NE(none->find("rc=2"), std::string::npos) << *none;
  EXPECT_EQ(none->find(fingerprint), std::string::npos) << *none;

  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
