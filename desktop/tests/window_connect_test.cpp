// The first road through the real program: a host added in the editor, dialled
// to sshd on loopback, its key trusted in the dialog, a command typed in the
// terminal, and the tab back after a restart.
#include <unistd.h>

#include <cstdio>

#include "desktop/i18n/text.h"
#include "desktop/tests/window_fixture.h"
#include "testsupport/sshd.h"
#include "testsupport/tcp_relay.h"

namespace korvane::desktop {
namespace {
using namespace window_testing;

class WindowConnect : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    KORVANE_REQUIRE_PEER(bus_ != nullptr, "gnome-keyring");
    KORVANE_REQUIRE_PEER(ts::find_program("xdotool").has_value(), "xdotool");
    KORVANE_REQUIRE_PEER(ts::Sshd::available(), "sshd");
    ts::SshdOptions o;
    o.host_key_types = {"ed25519"};  // one key, so one fingerprint to expect
    o.fresh_host_keys = true;
    sshd_ = std::make_unique<ts::Sshd>(o);
    user_ = sshd_->password_user();
  }
  void TearDown() override {
    for (const auto& f : written_) fs::remove(f);
    if (HasFailure()) {
      dir_.keep();
      std::fprintf(stderr, "probes kept in %s\n", dir_.path().c_str());
    }
  }

  // "SHA256:..." of the server's key, as ssh-keygen prints it.
  std::string fingerprint() const {
    auto r = ts::run({"ssh-keygen", "-l", "-E", "sha256", "-f", sshd_->host_public_key("ed25519").string()});
    std::istringstream in(r.output);
    std::string bits, fp;
    in >> bits >> fp;
    return fp;
  }
  // A file in the test user's home that the remote shell writes; removed at the end.
  fs::path remote_file(const std::string& tag) {
    auto f = user_.home / ("korvane-window-" + std::to_string(::getpid()) + "-" + tag + ".txt");
    fs::remove(f);
    written_.push_back(f);
    return f;
  }
  std::string log(const std::string& tag) const {
    return ts::read_file(dir_ / (tag + ".log")) + "\n--- sshd\n" + sshd_->log();
  }

  // The password question on screen with its field focused: the password typed, then Enter.
  void answer_password(const fs::path& prefix, int& n, const std::string& tag) {
    auto asked = wait_probe(prefix, n, [](const Probe& p) {
      return shown(p, "prompt-dialog") && p.field("credential", "focus") == "1";
    });
    ASSERT_TRUE(asked) << log(tag);
    type(user_.password);
    ASSERT_EQ(xdotool({"key", "Return"}).status, 0);
  }
  // Once the terminal holds the focus, a typed command writes `file`.
  void type_into_terminal(const fs::path& prefix, int& n, const fs::path& file, const std::string& tag) {
    auto pane = wait_probe(prefix, n, [](const Probe& p) {
      return p.field("terminal", "focus") == "1" && !p.lines.count("prompt-dialog");
    });
    ASSERT_TRUE(pane) << log(tag);
    type("echo korvane-$((6*7)) $USER > " + file.string());
    ASSERT_EQ(xdotool({"key", "Return"}).status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return ts::read_file(file).ends_with("\n"); }, 20s, 50ms)) << log(tag);
    EXPECT_EQ(ts::read_file(file), "korvane-42 " + user_.name + "\n");
  }

  // The first start: a host added in the editor with password sign-in, saved
  // and connected, the new key's question (with the server's fingerprint)
  // answered with trust, the password given, a command typed; then quit.
  void add_connect_and_trust(const std::string& tag) {
    auto proc = start_program(tag);
    int n = 0;
    ASSERT_NO_FATAL_FAILURE(connect_new_host(tag, n, sshd_->port()));
    quit(*proc, tag);
  }
  // In the running program: the editor of a new host filled in, password
  // sign-in chosen; `ready` is the probe to click its buttons on.
  void fill_new_host(const std::string& tag, int& n, int port, Probe& ready) {
    const auto prefix = dir_ / tag;
    auto open = wait_probe(prefix, n, [](const Probe& p) { return shown(p, "add-host"); });
    ASSERT_TRUE(open) << log(tag);
    ASSERT_EQ(open->lines.count("lock-screen"), 0u);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", open->field("window", "id")}).status, 0);
    click_on(*open, "add-host");
    auto editor = wait_probe(prefix, n, [](const Probe& p) { return shown(p, "host-address"); });
    ASSERT_TRUE(editor) << log(tag);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"host-name", "loop"}, {"host-address", "127.0.0.1"}, {"host-user", user_.name},
        {"host-port", std::to_string(port)}};
    for (const auto& [field, text] : fields) {
      click_on(*editor, field);
      type(text);
    }
    click_on(*editor, "choose-sign-in");
    auto chooser = wait_probe(prefix, n, [](const Probe& p) { return shown(p, "use-password"); });
    ASSERT_TRUE(chooser) << log(tag);
    click_on(*chooser, "use-password");
    // The choice closes the chooser; what follows shows it was taken.
    auto chosen = wait_probe(prefix, n, [&](const Probe& p) { return !shown(p, "use-password"); });
    ASSERT_TRUE(chosen) << log(tag);
    ready = *chosen;
  }
  // The new key's question, with the server's fingerprint, answered with trust.
  void trust_new_key(const std::string& tag, int& n) {
    auto question = wait_probe(dir_ / tag, n, [](const Probe& p) { return shown(p, "prompt-dialog"); });
    ASSERT_TRUE(question) << log(tag);
    const auto paragraphs = question->texts("dialog-paragraph");
    const auto fp = fingerprint();
    ASSERT_TRUE(fp.starts_with("SHA256:")) << fp;
    EXPECT_TRUE(std::any_of(paragraphs.begin(), paragraphs.end(),
                            [&](const std::string& t) { return t.find(fp) != std::string::npos; }))
        << fp << "\n" << question->field("dialog-paragraph", "text");
    click_on(*question, "dialog-button-2");  // trust
  }
  // In the running program: the host added, connected, trusted, signed in, typed into.
  void connect_new_host(const std::string& tag, int& n, int port) {
    const auto prefix = dir_ / tag;
    Probe chosen;
    ASSERT_NO_FATAL_FAILURE(fill_new_host(tag, n, port, chosen));
    click_on(chosen, "save-connect");
    ASSERT_NO_FATAL_FAILURE(trust_new_key(tag, n));
    ASSERT_NO_FATAL_FAILURE(answer_password(prefix, n, tag));
    ASSERT_NO_FATAL_FAILURE(type_into_terminal(prefix, n, remote_file(tag), tag));
  }
  // No probe of that start showed a host-key question (its third button is "trust").
  void expect_no_key_question(const std::string& tag) {
    const auto prefix = dir_ / tag;
    for (int i = 0; fs::exists(prefix.string() + "-" + std::to_string(i) + ".txt"); ++i) {
      Probe p;
      read_probe(p, prefix, i);
      EXPECT_EQ(p.lines.count("dialog-button-2"), 0u) << "probe " << i << ": " << p.field("dialog-title", "text");
    }
  }

  std::unique_ptr<ts::Sshd> sshd_;
  ts::TestUser user_;
  std::vector<fs::path> written_;
};

// Add, connect, trust, type; quit and start again: the tab reconnects without
// a second host-key question and takes keys again.
TEST_F(WindowConnect, AddedHostConnectsTrustsItsKeyAndComesBackAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(add_connect_and_trust("c1"));

  const std::string again = "c2";
  const auto prefix2 = dir_ / again;
  auto proc = start_program(again);
  int n = 0;
  // The saved tab reconnects: the only question is the password.
  auto asked = wait_probe(prefix2, n, [](const Probe& p) { return shown(p, "prompt-dialog"); });
  ASSERT_TRUE(asked) << log(again);
  EXPECT_EQ(asked->field("credential", "visible"), "1") << asked->field("dialog-title", "text");
  ASSERT_EQ(xdotool({"windowfocus", "--sync", asked->field("window", "id")}).status, 0);
  ASSERT_NO_FATAL_FAILURE(answer_password(prefix2, n, again));
  ASSERT_NO_FATAL_FAILURE(type_into_terminal(prefix2, n, remote_file("again"), again));
  quit(*proc, again);
  expect_no_key_question(again);
}

// "Test connection" from the editor: its connection page stands in the
// editor's place while the questions are asked, then the editor comes back
// with the draft and the outcome on the notice line; nothing is saved.
TEST_F(WindowConnect, TestConnectionShowsItsPageThenTheEditorWithTheOutcome) {
  const std::string tag = "t1";
  const auto prefix = dir_ / tag;
  auto proc = start_program(tag);
  int n = 0;
  Probe chosen;
  ASSERT_NO_FATAL_FAILURE(fill_new_host(tag, n, sshd_->port(), chosen));
  click_on(chosen, "test-connection");
  auto page = wait_probe(prefix, n, [](const Probe& p) { return shown(p, "cancel-connect"); });
  ASSERT_TRUE(page) << log(tag);
  EXPECT_FALSE(shown(*page, "host-address"));
  ASSERT_NO_FATAL_FAILURE(trust_new_key(tag, n));
  ASSERT_NO_FATAL_FAILURE(answer_password(prefix, n, tag));
  const auto success = i18n::tr(i18n::Language::English, "host_edit.test_success");
  auto back = wait_probe(prefix, n, [&](const Probe& p) {
    return shown(p, "host-address") && p.field("workspace-notice-text", "text") == success;
  });
  ASSERT_TRUE(back) << log(tag);
  EXPECT_FALSE(shown(*back, "cancel-connect"));
  EXPECT_EQ(back->field("host-address", "text"), "127.0.0.1");
  EXPECT_EQ(back->field("host-name", "text"), "loop");
  // The keys are back in the field typed in last.
  auto focused = wait_probe(prefix, n, [](const Probe& p) { return p.field("host-port-input", "focus") == "1"; });
  ASSERT_TRUE(focused) << log(tag);
  type("9");
  const auto port = std::to_string(sshd_->port()) + "9";
  auto typed = wait_probe(prefix, n, [&](const Probe& p) { return p.field("host-port", "text") == port; });
  EXPECT_TRUE(typed) << log(tag);
  quit(*proc, tag);
}

// A refused port: the host's entry shows the error panel with the endpoint
// and the refusal; once the server is back, "Try again" connects.
TEST_F(WindowConnect, ARefusedPortShowsThePanelAndTryAgainConnects) {
  const std::string tag = "e1";
  const auto prefix = dir_ / tag;
  sshd_->stop();
  auto proc = start_program(tag);
  int n = 0;
  Probe chosen;
  ASSERT_NO_FATAL_FAILURE(fill_new_host(tag, n, sshd_->port(), chosen));
  click_on(chosen, "save-connect");
  const auto refused_text = i18n::tr(i18n::Language::English, "error.connection.refused");
  auto panel = wait_probe(prefix, n, [&](const Probe& p) {
    return shown(p, "connection-error") && p.field("connection-error-detail", "text") == refused_text;
  });
  ASSERT_TRUE(panel) << log(tag);
  EXPECT_EQ(panel->field("connection-error-endpoint", "text"),
            user_.name + "@127.0.0.1:" + std::to_string(sshd_->port()));
  EXPECT_TRUE(shown(*panel, "edit-connection"));
  EXPECT_TRUE(shown(*panel, "copy-connection-error"));
  sshd_->restart();
  click_on(*panel, "retry-connection");
  ASSERT_NO_FATAL_FAILURE(trust_new_key(tag, n));
  ASSERT_NO_FATAL_FAILURE(answer_password(prefix, n, tag));
  ASSERT_NO_FATAL_FAILURE(type_into_terminal(prefix, n, remote_file(tag), tag));
  quit(*proc, tag);
}

// The server's key is replaced while the program is away: the restored tab's
// connection is refused, nothing asks, and the key review shows the new key.
// A changed key is asked about (never trusted by itself); Don't connect
// refuses it and the refusal panel shows the key the server presented.
TEST_F(WindowConnect, AChangedHostKeyIsAskedAboutAndDontConnectRefusesIt) {
  ASSERT_NO_FATAL_FAILURE(add_connect_and_trust("k1"));
  sshd_->stop();
  const auto key = sshd_->dir() / "ssh_host_ed25519_key";
  fs::remove(key);
  fs::remove(key.string() + ".pub");
  ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).status, 0);
  sshd_->restart();

  const std::string tag = "k2";
  auto proc = start_program(tag);
  int n = 0;
  const auto presented = fingerprint();
  auto asked = wait_probe(dir_ / tag, n, [](const Probe& p) {
    return shown(p, "prompt-dialog") && shown(p, "dialog-button-0") && !shown(p, "dialog-button-2");
  });
  ASSERT_TRUE(asked) << log(tag);
  click_on(*asked, "dialog-button-0");  // Don't connect
  auto refused = wait_probe(dir_ / tag, n, [&](const Probe& p) {
    return shown(p, "connection-error") && shown(p, "review-host-key") && p.field("presented-key", "text") == presented;
  });
  ASSERT_TRUE(refused) << log(tag);
  EXPECT_FALSE(shown(*refused, "retry-connection"));  // the general panel is not drawn
  EXPECT_EQ(refused->field("connection-error-detail", "text"), "The host key changed. The connection was stopped.");
  quit(*proc, tag);
  expect_no_key_question(tag);  // no first-seen question: the key is known, only changed
}

// The connection is cut under a live tab: the tab dials again by itself, with
// the password typed at the first sign-in (the host keeps it in memory, as
// hosts do unless told otherwise), and takes keys in the new shell.
TEST_F(WindowConnect, ACutConnectionRecoversInItsTab) {
  ts::TcpRelay relay(sshd_->port());
  const std::string tag = "r1";
  const auto prefix = dir_ / tag;
  auto proc = start_program(tag);
  int n = 0;
  ASSERT_NO_FATAL_FAILURE(connect_new_host(tag, n, relay.port()));
  const int cut_at = n;
  relay.cut();
  ASSERT_TRUE(ts::wait_until([&] { return relay.accepted() == 2; }, 30s, 50ms)) << log(tag);
  auto back = wait_probe(prefix, n, [](const Probe& p) {
    return !shown(p, "recovery-banner") && !p.lines.count("prompt-dialog");
  });
  ASSERT_TRUE(back) << log(tag);
  ASSERT_NO_FATAL_FAILURE(type_into_terminal(prefix, n, remote_file("after-cut"), tag));
  EXPECT_EQ(relay.accepted(), 2);
  // The status bar reads the session's state from the core, not the tab's first one.
  const auto connected = i18n::tr(i18n::Language::English, "status.connected");
  auto bar = wait_probe(prefix, n, [&](const Probe& p) {
    return p.field("terminal-connection-status", "text") == connected;
  });
  ASSERT_TRUE(bar) << log(tag);
  EXPECT_EQ(bar->field("terminal-statusbar", "visible"), "1");
  // No question came up for the reconnect.
  for (int i = cut_at; fs::exists(prefix.string() + "-" + std::to_string(i) + ".txt"); ++i) {
    Probe p;
    read_probe(p, prefix, i);
    EXPECT_FALSE(shown(p, "prompt-dialog")) << "probe " << i << ": " << p.field("dialog-title", "text");
  }
  quit(*proc, tag);
}

}  // namespace
}  // namespace korvane::desktop
