// A host that signs in with the user's agent and names no key of its own,
// while the agent (ssh-agent, the program's SSH_AUTH_SOCK) holds two keys:
// before the dial the window asks which one; the pick is the only agent key
// the server is offered (sshd logs it accepted and never the other).
#include <sstream>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

// ssh-agent on a socket of its own, stopped by PID.
struct UserAgent {
  ts::TempDir dir{"kv-agent"};
  std::string sock = (dir.path() / "agent.sock").string();
  ts::Process proc;
  UserAgent() {
    proc = ts::Process({"ssh-agent", "-D", "-a", sock}, {});
    ts::wait_until([&] { return fs::exists(sock); }, 10s);
  }
  void add(const fs::path& key) {
    auto r = ts::run({"ssh-add", key.string()}, std::nullopt, {"SSH_AUTH_SOCK=" + sock});
    EXPECT_EQ(r.status, 0) << r.output;
  }
};

// "SHA256:..." of a public key file.
std::string fingerprint_of(const fs::path& pub) {
  auto r = ts::run({"ssh-keygen", "-l", "-f", pub.string()});
  std::istringstream fields(r.output);
  std::string bits, fp;
  fields >> bits >> fp;
  return fp;
}

// The editor open on the host: its sign-in by key, the keys left to the agent, then save and connect.
bool connect_with_agent_keys(Program& p, HostSteps& steps) {
  auto hosts = p.wait([](const Look& l) { return first_row_button(l, "edit-") != nullptr; }, "the host list");
  if (!hosts) return false;
  p.click(*first_row_button(*hosts, "edit-"));
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  if (!editor) return false;
  p.click(*editor, "choose-sign-in");
  auto auth = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in choices");
  if (!auth) return false;
  p.click(*auth, "use-key");
  auto keys = p.wait([](const Look& l) { return l.shown("host-keys-auto"); }, "the key choices");
  if (!keys) return false;
  p.click(*keys, "host-keys-auto");
  auto closed = p.wait([](const Look& l) { return l.shown("choose-sign-in"); }, "the sign-in row");
  if (!closed) return false;
  p.click(*closed, "choose-sign-in");
  if (!p.wait([](const Look& l) { return l.shown("save-connect") && !l.shown("host-keys"); }, "the sign-in chosen"))
    return false;
  return steps.save_and_connect();
}

TEST(AgentKeyChoice, TheKeyPickedIsTheOnlyAgentKeyOffered) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("ssh-agent").has_value(), "ssh-agent");
  RemoteUser far;
  auto& sshd = World::get().sshd();
  ts::TempDir dir{"kv-agent-keys"};
  for (const char* name : {"other", "chosen"}) {
    auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", std::string("kv-") + name, "-f",
                        (dir.path() / name).string()});
    ASSERT_EQ(gen.status, 0) << gen.output;
  }
  UserAgent agent;
  agent.add(dir.path() / "other");  // listed first: without a pick it would be tried first
  agent.add(dir.path() / "chosen");
  sshd.authorize(far.name(), ts::read_file(dir.path() / "chosen.pub"));
  const std::string chosen = fingerprint_of(dir.path() / "chosen.pub");
  const std::string other = fingerprint_of(dir.path() / "other.pub");

  ProgramOptions options;
  options.env = {"SSH_AUTH_SOCK=" + agent.sock};
  Program p(World::get(), "agent-keys", options);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-agent", World::get().relay().port(), false)) << p.report();
  ASSERT_TRUE(connect_with_agent_keys(p, steps)) << p.report();

  auto asked = p.wait([](const Look& l) { return l.shown("agent-key-0") && l.shown("agent-key-1"); },
                      "the agent's keys to pick from", 60s);
  ASSERT_TRUE(asked) << p.report();
  EXPECT_TRUE(asked->shown("workspace-busy"));
  EXPECT_FALSE(asked->shown("agent-key-2"));
  EXPECT_EQ(asked->text("agent-key-0"), "kv-other · " + other);
  EXPECT_EQ(asked->text("agent-key-1"), "kv-chosen · " + chosen);
  const auto log_from = sshd.log().size();
  p.click(*asked, "agent-key-1");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find(chosen), std::string::npos) << accepted;
  EXPECT_EQ(accepted.find(other), std::string::npos) << "the other agent key was offered:\n" << accepted;

  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
