// A key installed from the keys page on two hosts, each with its own sshd,
// over the sessions of their tabs; then replaced on every host from the
// key's detail. The far side is read after: each account's authorized_keys
// holds only the new key's line, OpenSSH with the old key's file is refused
// on both, and the new key signs in (the window's own check after an install
// of it finds it present, and sshd logs its fingerprint accepted). The
// replacement itself reports each host, its new key signed in there.
#include <sstream>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "testsupport/ssh_client.h"

namespace korvane::acceptance {
namespace {

struct ReplaceHost {
  RemoteUser user;
  std::unique_ptr<ts::Sshd> sshd;
  explicit ReplaceHost(const std::string& name) : user(name) {
    wipe();
    ts::SshdOptions o;
    o.host_key_types = {"ed25519"};
    o.password_user = false;
    o.authorized_keys_files = {"%h/.ssh/authorized_keys"};
    sshd = std::make_unique<ts::Sshd>(o);
  }
  ~ReplaceHost() {
    sshd.reset();
    wipe();
  }
  void wipe() const {
    std::error_code ec;
    fs::remove_all(user.user().home / ".ssh", ec);
  }
  std::string authorized() const {
    auto p = user.user().home / ".ssh" / "authorized_keys";
    return fs::exists(p) ? ts::read_file(p) : std::string();
  }
  bool signs_in(const fs::path& key) const {
    auto r = ts::run_stdout(ts::ssh_key_command(sshd->port(), user.name(), key, {"echo", "in"}));
    return r.status == 0 && r.output == "in\n";
  }
};

class KeysReplace : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen").has_value(), "ssh-keygen");
  }
};

// "alg base64" of a public line.
std::string blob_of(const std::string& line) {
  auto first = line.find(' ');
  return line.substr(0, line.find_first_of(" \n", first + 1));
}

// The lines of a file that are not empty.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Ticks every offered host of the picker and runs the plan; the report lines.
std::optional<Look> install_on_both(Program& p, const Look& from, const std::string& done_0, const std::string& done_1) {
  p.click(from, "install-on-hosts");
  auto picker = p.wait([](const Look& l) { return l.shown("install-target-0") && l.shown("install-target-1"); },
                       "both hosts offered");
  if (!picker) return std::nullopt;
  p.click(*picker, "install-target-0");
  p.click(*picker, "install-target-1");
  auto ticked = p.wait([](const Look& l) { return l.text("review-install-targets") == "Install on 2 hosts"; }, "both ticked");
  if (!ticked) return std::nullopt;
  p.click(*ticked, "review-install-targets");
  auto review = p.wait([](const Look& l) { return l.shown("review-install-targets-apply"); }, "the plan");
  if (!review) return std::nullopt;
  p.click(*review, "review-install-targets-apply");
  return p.wait([&](const Look& l) {
    return l.text("review-install-targets-report-0") == done_0 && l.text("review-install-targets-report-1") == done_1;
  }, "both installs reported", 120s);
}

TEST_F(KeysReplace, AKeyInstalledOnTwoHostsIsReplacedOnEveryHost) {
  ReplaceHost a("kvrepla"), b("kvreplb");
  Program p(World::get(), "keys-replace");
  for (auto* h : {&a, &b}) {
    HostSteps steps{p, h->user};
    ASSERT_TRUE(steps.add_host(h == &a ? "repl-a" : "repl-b", h->sshd->port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  }

  // The key to be replaced comes from a file of this computer.
  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  auto gen = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "old@file", "-f", (ssh_dir / "id_old").string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  const auto old_blob = blob_of(ts::read_file(ssh_dir / "id_old.pub"));
  auto shell = p.look();
  ASSERT_TRUE(shell);
  p.click(*shell, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("import-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "import-key");
  auto files = p.wait([](const Look& l) { return l.shown("key-file-id_old"); }, "the key file offered");
  ASSERT_TRUE(files) << p.report();
  p.click(*files, "key-file-id_old");
  p.click(*files, "import-key-submit");
  // A fresh vault asks for its recovery words first; the import goes on after.
  auto next = p.wait([](const Look& l) { return l.shown("show-recovery") || l.text("key-detail-name") == "id_old"; },
                     "the key imported, or the recovery words asked for");
  ASSERT_TRUE(next) << p.report();
  if (next->shown("show-recovery")) ASSERT_TRUE(answer_keys_recovery(p, *next)) << p.report();
  auto imported = p.wait([](const Look& l) { return l.text("key-detail-name") == "id_old"; }, "the imported key");
  ASSERT_TRUE(imported) << p.report();

  const std::string accepted = " · Installation finished. The server accepted the key.";
  auto installed = install_on_both(p, *imported, "repl-a" + accepted, "repl-b" + accepted);
  ASSERT_TRUE(installed) << p.report();
  for (auto* h : {&a, &b}) {
    ASSERT_EQ(lines_of(h->authorized()).size(), 1u) << h->authorized();
    EXPECT_EQ(h->authorized().rfind(old_blob + " korvane:id-old:", 0), 0u) << h->authorized();
    EXPECT_TRUE(h->signs_in(ssh_dir / "id_old"));
  }

  // Asked first, naming where the key goes; then run.
  auto detail = p.wait([](const Look& l) {
    const auto* b = l.find("replace-key");
    return b && b->enabled && l.text("replace-key") == "Replace key";
  }, "the replace button");
  ASSERT_TRUE(detail) << p.report();
  p.click(*detail, "replace-key");
  auto asked = p.wait([](const Look& l) { return l.shown("devices.replace.start") && l.shown("prompt-detail-0"); },
                      "the replace question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("dialog-title"), "Replace keys: id_old");
  EXPECT_EQ(asked->text("prompt-detail-0"), "On 2 hosts");
  const auto replace_a = a.sshd->log().size(), replace_b = b.sshd->log().size();
  p.click(*asked, "devices.replace.start");
  auto replaced = p.wait([](const Look& l) {
    return l.text("keys-notice").rfind("id_old replaced · New fingerprint: SHA256:", 0) == 0 &&
           !l.shown("key-replace-running");
  }, "the key replaced", 180s);
  ASSERT_TRUE(replaced) << p.report();
  const auto notice = replaced->text("keys-notice");
  const auto fingerprint = notice.substr(notice.find("SHA256:"));
  // Each host's install of the new key was a deployment: reported, and
  // checked with a sign-in of the new key alone, which sshd took.
  p.screenshot("keys-replace-report");
  const std::string taken = " · The key is in authorized_keys now. The server accepted the key.";
  EXPECT_EQ(replaced->text("key-replace-report-0"), "repl-a" + taken);
  EXPECT_EQ(replaced->text("key-replace-report-1"), "repl-b" + taken);
  EXPECT_NE(a.sshd->log().substr(replace_a).find(fingerprint), std::string::npos) << a.sshd->log().substr(replace_a);
  EXPECT_NE(b.sshd->log().substr(replace_b).find(fingerprint), std::string::npos) << b.sshd->log().substr(replace_b);

  std::string new_blob;
  for (auto* h : {&a, &b}) {
    const auto lines = lines_of(h->authorized());
    ASSERT_EQ(lines.size(), 1u) << "only the new key's line is left\n" << h->authorized();
    EXPECT_EQ(lines[0].find(old_blob), std::string::npos);
    EXPECT_NE(lines[0].find(" korvane:id-old:"), std::string::npos) << lines[0];
    if (new_blob.empty()) new_blob = blob_of(lines[0]);
    EXPECT_EQ(blob_of(lines[0]), new_blob) << "the same new key on both";
    EXPECT_FALSE(h->signs_in(ssh_dir / "id_old")) << "the old key is refused";
  }
  ts::TempDir dir{"kv-keys-replace"};
  ts::write_file(dir.path() / "new.pub", new_blob + "\n");
  EXPECT_EQ(ts::key_fingerprint(dir.path() / "new.pub"), fingerprint);

  // The detail is the new key's now; its install finds it on both hosts and
  // signs in with it alone.
  auto now = p.wait([](const Look& l) { return l.text("key-detail-name") == "id_old" && !l.shown("install-target-0"); },
                    "the new key's detail");
  ASSERT_TRUE(now) << p.report();
  const auto from_a = a.sshd->log().size(), from_b = b.sshd->log().size();
  // Installed again: the line was there already; the install report says it finished.
  const std::string present = " · Installation finished. The server accepted the key.";
  auto again = install_on_both(p, *now, "repl-a" + present, "repl-b" + present);
  ASSERT_TRUE(again) << p.report();
  EXPECT_NE(a.sshd->log_once(from_a, fingerprint).find(fingerprint), std::string::npos) << a.sshd->log().substr(from_a);
  EXPECT_NE(b.sshd->log_once(from_b, fingerprint).find(fingerprint), std::string::npos) << b.sshd->log().substr(from_b);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
