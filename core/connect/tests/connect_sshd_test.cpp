// A saved host of a real host book, dialled against real sshd servers, with
// the user's answers scripted.
#include <cstddef>  // before asio

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "core/connect/prepare.h"
#include "core/connect/tests/vault_key_file.h"
#include "core/hostbook/tests/run_on_core.h"
#include "core/hostbook/security_calls.h"
#include "core/hostbook/trust/trust_store.h"
#include "core/core_texts.h"
#include "core/localized.h"
#include "core/session/tests/session_support.h"
#include "testsupport/tcp_relay.h"
#include "keys/known_hosts.h"
#include "keys/private_key.h"
#include "testsupport/sshd.h"
#include "vault/doc/deployments.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_changes.h"
#include "vault/ops/settings_ops.h"
#include "vault/software_keys/software_keys.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::connect {
namespace {

using namespace std::chrono_literals;
using hostbook::testing::run;

// Answers in the order they are scripted; records what was asked.
class ScriptedUi : public prompt::PromptUi {
public:
  struct Asked {
    std::string kind;
    std::string host, fingerprint;  // host-key questions
    std::uint32_t route_index = 0;
    std::optional<std::string> context;
    std::uint32_t attempt = 0;
    std::string id;
  };
  std::optional<std::uint8_t> host_answer = 0;  // none: the dialog is closed
  std::optional<std::uint8_t> changed_answer;   // a changed key's question; none: closed (don't connect)
  bool replace_keys = false;                    // the answer to "replace the trusted keys?"
  std::optional<std::string> password;          // none: the dialog is closed
  bool hold_password = false;                   // the password dialog stays open, unanswered
  bool save_password = false;                   // the answer asks to save the password
  std::atomic<int> save_offers{0};              // password questions that offered saving

  std::vector<Asked> asked() {
    std::lock_guard l(m_);
    return asked_;
  }

  std::function<void()> on_unknown_host;  // runs while the handshake waits for the answer

  void confirm_unknown_host(prompt::GatewayHostPrompt p, prompt::Reply<std::uint8_t> reply) override {
    note({"unknown-host", p.question.host, p.question.fingerprint, p.header.route_index, p.header.context});
    if (on_unknown_host) on_unknown_host();
    if (host_answer) reply.send(*host_answer);
    else reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  void confirm_changed_host(prompt::GatewayChoicePrompt p, prompt::Reply<std::uint8_t> reply) override {
    note({"changed-host", p.question.host, p.question.presented, p.header.route_index, {}});
    if (changed_answer) reply.send(*changed_answer);
    else reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  void enter_secret(prompt::SecretEntryPrompt p, prompt::Reply<prompt::SecretReply> reply) override {
    note({"secret", "", "", p.header.route_index, p.header.context, 0, p.header.id});
    if (p.save_offered) ++save_offers;
    if (hold_password) {
      std::lock_guard l(m_);
      held_.push_back(std::move(reply));
    } else if (password) reply.send(prompt::SecretReply{SecretString(*password), save_password});
    else reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  std::optional<std::string> passphrase;  // none: the dialog is closed
  void enter_passphrase(prompt::PassphrasePrompt p, prompt::Reply<prompt::SecretReply> reply) override {
    note({"passphrase", p.question.text, "", p.header.route_index, p.header.context});
    if (passphrase) reply.send(prompt::SecretReply{SecretString(*passphrase), false});
    else reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  void keyboard_interactive(prompt::KeyboardPrompt p, prompt::Reply<std::vector<SecretString>> reply) override {
    note({"keyboard"});
    std::vector<SecretString> answers;
    for (std::size_t i = 0; i < p.prompts.size(); ++i) answers.emplace_back(password.value_or(""));
    if (password) reply.send(std::move(answers));
    else reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  std::optional<std::uint8_t> confirm_answer;  // none: the dialog is closed
  // A question that offers remembering (timed) is allowed with "don't ask again" ticked.
  bool tick_remember = false;
  void confirm(prompt::ConfirmPrompt p, prompt::Reply<std::uint8_t> reply) override {
    note({"confirm", p.texts.empty() ? "" : p.texts[0], p.key_source, p.header.route_index, {}, p.seconds});
    if (confirm_answer && tick_remember && p.seconds > 0) reply.send(std::uint8_t(2));
    else if (confirm_answer) reply.send(*confirm_answer);
    else reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  void enter_pin(prompt::PinPrompt, prompt::Reply<prompt::PinReply> reply) override {
    note({"pin"});
    reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  void device_request(prompt::DevicePrompt, prompt::Reply<std::uint8_t> reply) override {
    note({"device"});
    reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  void notice(prompt::NoticePrompt) override { note({"notice"}); }
  void ask_host(prompt::HostPrompt, prompt::Reply<bool> reply) override {
    note({"ask-host"});
    reply.send(replace_keys);
  }

  void prompt_withdrawn(std::string id) override {
    std::lock_guard l(m_);
    withdrawn_.push_back(std::move(id));
  }
  std::vector<std::string> withdrawn() {
    std::lock_guard l(m_);
    return withdrawn_;
  }

private:
  std::vector<prompt::Reply<prompt::SecretReply>> held_;
  std::vector<std::string> withdrawn_;
  void note(Asked a) {
    std::lock_guard l(m_);
    asked_.push_back(std::move(a));
  }
  std::mutex m_;
  std::vector<Asked> asked_;
};

std::string fingerprint_of(const std::filesystem::path& pub) {
  auto line = testsupport::read_file(pub);
  auto k = keys::parse_public_key_line(line);
  return k ? keys::fingerprint(k->key) : std::string("?");
}

struct ConnectTest : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
  }

  // A software key of the vault made from the sshd client key file.
  RecordId store_key(const std::filesystem::path& private_file) { return testing::store_key_file(*book, private_file); }

  RecordId save_host(std::string name, int port, std::string user, vault::records::ConnectionParams p = {},
                     bool keep_password = true, std::vector<std::pair<std::string, std::string>> extra = {}) {
    vault::records::Host h;
    h.ssh_config_extra = std::move(extra);
    h.keep_password_in_memory = keep_password;
    h.id = RecordId::make();
    h.name = std::move(name);
    h.address = "127.0.0.1";
    p.port = std::uint16_t(port);
    if (!user.empty()) p.user = std::move(user);
    h.params = std::move(p);
    auto r = run(book->save_host(h, std::nullopt, {}, 1700000000000));
    EXPECT_TRUE(r) << (r ? "" : r.error().key + " " + std::string(r.error().detail("path")));
    return h.id;
  }

  vault::records::ConnectionParams key_params(const RecordId& key) {
    vault::records::ConnectionParams p;
    p.key_ids = std::vector<RecordId>{key};
    p.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::public_key};
    return p;
  }

  // The vault's deployment record of the key on the host, when there is one.
  std::optional<vault::records::DeploymentState> deployment(const RecordId& key, const RecordId& host) {
    auto r = run(book->with_vault([&](const vault::storage::Storage& st) -> Result<std::optional<vault::records::DeploymentState>> {
      auto d = vault::doc::read_deployment(st.vdoc(), vault::records::KeyDeployment::entry_text(key, host));
      if (!d) return fail(CodedError::from_vault(d.error()));
      if (!*d) return std::optional<vault::records::DeploymentState>{};
      return std::optional<vault::records::DeploymentState>((*d)->state);
    }));
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  std::uint64_t journal_entries() {
    auto r = run(book->with_vault([](const vault::storage::Storage& st) -> Result<std::uint64_t> { return st.current_seq(); }));
    return r ? *r : 0;
  }

  std::chrono::steady_clock::duration question_limit = kHostKeyQuestionLimit;
  ConnectContext context() { return ConnectContext{book, ui, question_limit}; }

  // Opens a session on the host and runs `echo` in it; the error key, or "" when the text came back.
  std::string open_and_echo(const RecordId& host) { return open_and_run(host, "echo CONN''ECTED", "CONNECTED\n"); }

  // Opens a session on the host and types `command`; the error key, or "" once `shown` is on the screen.
  std::string open_and_run(const RecordId& host, const std::string& command, const std::string& shown) {
    // The session on one thread of its own, as the other session tests run.
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });
    session::SessionService service(session::executor_scheduler(io.get_executor()), session::testing::inline_dispatch(),
                                    pty::ShellSources{});
    auto fut = asio::co_spawn(io, [&]() -> asio::awaitable<std::string> {
      auto req = co_await prepare_remote(context(), host, session::TerminalSettings{{100, 30, 9, 18}, 1000});
      if (!req) co_return req.error().key + " " + std::string(req.error().detail("path"));
      auto opened = co_await service.open_session(std::move(*req));
      if (!opened) {
        last_error = opened.error();
        co_return opened.error().key;
      }
      if (!service.write_input(opened->attachment, command, true)) co_return "write failed";
      for (int i = 0; i < 500; ++i) {
        last_screen = session::testing::screen(*opened->link);
        if (last_screen.find(shown) != std::string::npos) co_return "";
        asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      co_return "no output: " + session::testing::screen(*opened->link);
    }, asio::use_future);
    if (fut.wait_for(60s) != std::future_status::ready) std::abort();
    std::string outcome = fut.get();
    EXPECT_TRUE(service.shutdown({}, {}));
    // The clean close has its 3 s; timers of the ended session need not run out.
    work.reset();
    std::this_thread::sleep_for(200ms);
    io.stop();
    worker.join();
    return outcome;
  }

  std::vector<std::string> trusted_hosts() {
    auto r = run(book->with_vault([](vault::storage::Storage& st) -> Result<std::vector<std::string>> {
      auto l = hostbook::trust::list(st.vdoc());
      if (!l) return fail(CodedError::from_vault(l.error()));
      std::vector<std::string> out;
      for (auto& x : *l)
        if (auto* k = std::get_if<vault::records::KnownRecord>(&x))
          for (auto& p : k->host_patterns) out.push_back(p);
      return out;
    }));
    return r ? *r : std::vector<std::string>{};
  }

  std::optional<CodedError> last_error;
  std::string last_screen;  // of the last session opened
};

std::string lookup(int port) { return "[127.0.0.1]:" + std::to_string(port); }

TEST_F(ConnectTest, NewHostKeyIsAskedOnceTrustedAndRecorded) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  auto key = store_key(sshd.make_client_key("root").private_key);
  auto host = save_host("box", sshd.port(), "root", key_params(key));

  EXPECT_EQ(open_and_echo(host), "") << sshd.log();
  auto asked = ui->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, "unknown-host");
  EXPECT_EQ(asked[0].host, lookup(sshd.port()));
  EXPECT_EQ(asked[0].fingerprint, fingerprint_of(sshd.host_public_key("ed25519")));
  EXPECT_EQ(trusted_hosts(), std::vector<std::string>{lookup(sshd.port())});

  // Known now: nothing is asked.
  EXPECT_EQ(open_and_echo(host), "");
  EXPECT_EQ(ui->asked().size(), 1u);
}

TEST_F(ConnectTest, ThisTimeOnlyConnectsWithoutRecordingAndAClosedQuestionRefuses) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  auto key = store_key(sshd.make_client_key("root").private_key);
  auto host = save_host("box", sshd.port(), "root", key_params(key));
  ui->host_answer = 1;
  EXPECT_EQ(open_and_echo(host), "");
  EXPECT_TRUE(trusted_hosts().empty());
  ui->host_answer.reset();
  EXPECT_EQ(open_and_echo(host), "core.host_key_rejected");
  EXPECT_EQ(ui->asked().size(), 2u);
  EXPECT_TRUE(trusted_hosts().empty());
}

// With host keys checked by asking, a regenerated key is asked about: closing
// the question refuses the connection and keeps the trusted key; accepting it
// and confirming the replacement connects and trusts the new key alone.
TEST_F(ConnectTest, ARegeneratedHostKeyIsAskedAboutAndReplacedOnlyWhenAccepted) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}, .fresh_host_keys = true});
  auto key = store_key(sshd.make_client_key("root").private_key);
  auto host = save_host("box", sshd.port(), "root", key_params(key));
  ASSERT_EQ(open_and_echo(host), "");
  ASSERT_EQ(ui->asked().size(), 1u);
  const auto old_trusted = trusted_hosts();

  const auto file = sshd.dir() / "ssh_host_ed25519_key";
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + ".pub");
  auto gen = testsupport::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", file.string()});
  ASSERT_EQ(gen.status, 0) << gen.output;
  sshd.restart();
  const auto presented = fingerprint_of(sshd.host_public_key("ed25519"));

  EXPECT_EQ(open_and_echo(host), "core.host_key_changed");
  auto asked = ui->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].kind, "changed-host");
  EXPECT_NE(asked[1].fingerprint.find(presented), std::string::npos) << asked[1].fingerprint;
  EXPECT_EQ(trusted_hosts(), old_trusted);

  // Accepted, then the replacement declined: still refused, nothing stored.
  ui->changed_answer = 0;
  EXPECT_EQ(open_and_echo(host), "core.host_key_changed");
  asked = ui->asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[3].kind, "ask-host");
  EXPECT_EQ(trusted_hosts(), old_trusted);

  ui->replace_keys = true;
  EXPECT_EQ(open_and_echo(host), "");
  EXPECT_EQ(trusted_hosts().size(), 1u);
  // The new key is the trusted one now: no question the next time.
  const auto before = ui->asked().size();
  EXPECT_EQ(open_and_echo(host), "");
  EXPECT_EQ(ui->asked().size(), before);
}

TEST_F(ConnectTest, PasswordSignInAsksThroughThePromptAndADeclineSendsNoPassword) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  vault::records::ConnectionParams p;
  p.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::password};
  auto user = sshd.password_user();
  auto host = save_host("pw", sshd.port(), user.name, p);

  ui->password = user.password;
  EXPECT_EQ(open_and_echo(host), "") << sshd.log();
  auto asked = ui->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].kind, "secret");
  EXPECT_EQ(asked[1].context, user.name + "@127.0.0.1:" + std::to_string(sshd.port()));

  ui->password.reset();
  EXPECT_EQ(open_and_echo(host), "core.user_cancelled");
  EXPECT_EQ(ui->asked().size(), 3u);
  // The refusal reached the server as no attempt at all.
  EXPECT_EQ(sshd.log().find("Failed password"), std::string::npos) << sshd.log();
}

// A password typed with "save" ticked is saved for the host once it signed in,
// and the next dial signs in with it without a question; unticked saves nothing.
// A keyboard-interactive round that asks only a password (sshd's through PAM)
// offers the same, and the saved password answers the next dial's round.
TEST_F(ConnectTest, APasswordTheUserSavesSignsInNextTimeWithoutAQuestion) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  auto user = sshd.password_user();
  const auto saved = [&](const RecordId& host) {
    auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
    if (!plan || !plan->hops.back().password_for) return false;
    auto pw = run(book->saved_password(host, *plan->hops.back().password_for));
    return pw && *pw && (*pw)->view() == user.password;
  };
  for (auto method : {vault::records::AuthMethod::password, vault::records::AuthMethod::keyboard_interactive}) {
    const bool kbd = method == vault::records::AuthMethod::keyboard_interactive;
    vault::records::ConnectionParams p;
    p.auth_order = std::vector<vault::records::AuthMethod>{method};
    for (bool save : {false, true}) {
      SCOPED_TRACE(std::string(kbd ? "keyboard-interactive, " : "password, ") + (save ? "saved" : "not saved"));
      auto host = save_host(std::string(kbd ? "kbd-" : "pw-") + (save ? "saving" : "asking"), sshd.port(), user.name, p);
      ui->password = user.password;
      ui->save_password = save;
      const int offers = ui->save_offers;
      const auto log_from = sshd.log().size();
      EXPECT_EQ(open_and_echo(host), "") << sshd.log();
      EXPECT_EQ(ui->save_offers, offers + 1);
      const std::string accepted = kbd ? "Accepted keyboard-interactive" : "Accepted password";
      EXPECT_NE(sshd.log_once(log_from, accepted).find(accepted), std::string::npos) << sshd.log();
      // The write follows the sign-in; it is not awaited by the dial.
      if (save) {
        for (int i = 0; i < 200 && !saved(host); ++i) std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(saved(host), save);
      // Nobody answers now: only a saved password signs in.
      ui->password.reset();
      const auto before = ui->asked().size();
      EXPECT_EQ(open_and_echo(host), save ? "" : "core.user_cancelled") << sshd.log();
      EXPECT_EQ(ui->asked().size() - before, save ? 0u : 1u);
    }
  }
}

TEST_F(ConnectTest, ATypedPasswordServesTheReconnectOnlyWhereTheHostKeepsItAndGoesWithTheSession) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  testsupport::TcpRelay relay(sshd.port());  // a cut the client sees at once
  auto user = sshd.password_user();
  ui->password = user.password;
  vault::records::ConnectionParams p;
  p.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::password};
  struct Case {
    std::string name;
    bool keep;
    std::size_t questions;  // password questions for the first dial and the reconnect
  };
  for (const Case& c : {Case{"kept", true, 1}, Case{"not kept", false, 2}}) {
    SCOPED_TRACE(c.name);
    auto host = save_host(c.name, relay.port(), user.name, p, c.keep);
    const auto before = ui->asked().size();
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });
    session::SessionService service(session::executor_scheduler(io.get_executor()),
                                    session::testing::inline_dispatch(), pty::ShellSources{});
    std::shared_ptr<session::KeptPasswords> kept;
    auto fut = asio::co_spawn(io, [&]() -> asio::awaitable<std::string> {
      auto req = co_await prepare_remote(context(), host, session::TerminalSettings{{100, 30, 9, 18}, 1000});
      if (!req) co_return req.error().key;
      kept = req->options.kept_passwords;
      auto opened = co_await service.open_session(std::move(*req));
      if (!opened) co_return opened.error().key;
      relay.cut();
      for (int i = 0; i < 1500; ++i) {
        if (session::testing::screen(*opened->link).find("Connection restored") != std::string::npos) {
          if (c.keep && !(kept && kept->get(0) && kept->get(0)->view() == user.password)) co_return "not kept";
          service.close_session(opened->session);
          co_return "";
        }
        asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      co_return "no reconnect: " + session::testing::screen(*opened->link);
    }, asio::use_future);
    ASSERT_EQ(fut.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(fut.get(), "") << sshd.log();
    EXPECT_TRUE(service.shutdown({}, {}));
    work.reset();
    std::this_thread::sleep_for(200ms);
    io.stop();
    worker.join();

    std::size_t secrets = 0;
    auto asked = ui->asked();
    for (std::size_t i = before; i < asked.size(); ++i) secrets += asked[i].kind == "secret";
    EXPECT_EQ(secrets, c.questions);
    EXPECT_EQ(kept != nullptr, c.keep);
    // Closed: nothing of the password is left for another dial.
    if (kept) EXPECT_FALSE(kept->get(0));
  }
}

// The vault's reopen setting reaches the recovery of a saved host's session:
// on (the default) the shell starts again in the folder it reported; off, the
// connection comes back but the tab's shell does not: its terminal ends with
// what it showed.
TEST_F(ConnectTest, AReconnectedShellStartsInItsReportedFolderWhileTheVaultSettingIsOn) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  testsupport::TcpRelay relay(sshd.port());
  testsupport::TempDir top("korvane-reopen");
  const auto dir = top / "work";
  std::filesystem::create_directory(dir);
  auto key = store_key(sshd.make_client_key("root").private_key);
  auto host = save_host("box", relay.port(), "root", key_params(key));
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    if (!on) {
      vault::records::Settings next;
      next.terminal_reopen_shell = false;
      auto set = run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
        auto r = vault::ops::settings::update_portable(st, next);
        if (!r) return fail(CodedError::from_vault(r.error()));
        return {};
      }));
      ASSERT_TRUE(set);
    }
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });
    session::SessionService service(session::executor_scheduler(io.get_executor()),
                                    session::testing::inline_dispatch(), pty::ShellSources{});
    auto fut = asio::co_spawn(io, [&]() -> asio::awaitable<std::string> {
      auto req = co_await prepare_remote(context(), host, session::TerminalSettings{{120, 30, 9, 18}, 1000});
      if (!req) co_return req.error().key;
      auto opened = co_await service.open_session(std::move(*req));
      if (!opened) co_return opened.error().key;
      auto wait_for = [&](std::string text) -> asio::awaitable<bool> {
        for (int i = 0; i < 1500; ++i) {
          if (session::testing::screen(*opened->link).find(text) != std::string::npos) co_return true;
          asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
          co_await t.async_wait(asio::use_awaitable);
        }
        co_return false;
      };
      const std::string report = "cd /; printf '\\033]7;file://box" + dir.string() + "\\007'; echo RE''PORTED";
      if (!service.write_input(opened->attachment, report, true)) co_return "write failed";
      const std::string reported = "REPORTED\n";
      auto reporting = wait_for(reported);
      if (!co_await std::move(reporting)) co_return "no report: " + session::testing::screen(*opened->link);
      const int dials = relay.accepted();
      relay.cut();
      if (!on) {
        // Dialled again, and the terminal left without a shell.
        for (int i = 0; i < 1500 && !(service.ended(opened->attachment) && relay.accepted() > dials); ++i) {
          asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
          co_await t.async_wait(asio::use_awaitable);
        }
        if (relay.accepted() != dials + 1) co_return "dialled " + std::to_string(relay.accepted() - dials) + " times";
        if (!service.ended(opened->attachment)) co_return "the terminal still runs";
        if (!opened->link->terminal()->closed()) co_return "the terminal was not closed";
        co_return "";
      }
      const std::string banner = "new shell · requested directory: " + dir.string() + " ──";
      auto restoring = wait_for(banner);
      if (!co_await std::move(restoring)) co_return "no banner: " + session::testing::screen(*opened->link);
      if (!service.write_input(opened->attachment, "echo \"AT:$(pwd):\"", true)) co_return "write failed";
      const std::string done = ":\n";
      auto answering = wait_for(done);
      if (!co_await std::move(answering)) co_return "no answer: " + session::testing::screen(*opened->link);
      const bool there = session::testing::screen(*opened->link).find("AT:" + dir.string() + ":\n") != std::string::npos;
      if (there != on) co_return "started elsewhere: " + session::testing::screen(*opened->link);
      service.close_session(opened->session);
      co_return "";
    }, asio::use_future);
    ASSERT_EQ(fut.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(fut.get(), "") << sshd.log();
    EXPECT_TRUE(service.shutdown({}, {}));
    work.reset();
    std::this_thread::sleep_for(200ms);
    io.stop();
    worker.join();
  }
}

TEST_F(ConnectTest, APasswordQuestionThatRunsOutIsWithdrawnAndSendsNothing) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  vault::records::ConnectionParams p;
  p.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::password};
  auto host = save_host("pw", sshd.port(), sshd.password_user().name, p);
  ui->hold_password = true;
  question_limit = 300ms;
  EXPECT_EQ(open_and_echo(host), "core.prompt_expired");
  auto asked = ui->asked();
  ASSERT_EQ(asked.size(), 2u);
  ASSERT_EQ(asked[1].kind, "secret");
  // The dialog is told to go, and no password reached the server.
  EXPECT_EQ(ui->withdrawn(), std::vector<std::string>{asked[1].id});
  EXPECT_EQ(sshd.log().find("Failed password"), std::string::npos) << sshd.log();
}

TEST_F(ConnectTest, AChainThroughAJumpHostAsksForEachHopsKey) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd jump({.extra_config = {"LogLevel DEBUG1"}, .host_key_types = {"ed25519"}});
  testsupport::Sshd target({.host_key_types = {"ed25519"}, .fresh_host_keys = true});
  auto jump_key = store_key(jump.make_client_key("root").private_key);
  auto target_key = store_key(target.make_client_key("root").private_key);
  auto jump_id = save_host("gate", jump.port(), "root", key_params(jump_key));
  auto p = key_params(target_key);
  p.jump = vault::records::JumpChain{{jump_id}};
  auto host = save_host("inner", target.port(), "root", p);

  EXPECT_EQ(open_and_echo(host), "") << jump.log() << target.log();
  auto asked = ui->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].route_index, 0u);
  EXPECT_EQ(asked[0].fingerprint, fingerprint_of(jump.host_public_key("ed25519")));
  EXPECT_EQ(asked[1].route_index, 1u);
  EXPECT_EQ(asked[1].fingerprint, fingerprint_of(target.host_public_key("ed25519")));
  // The target was reached through the jump host's channel.
  EXPECT_NE(jump.log().find("direct-tcpip"), std::string::npos);

  // Each hop's key that signed in is on record as on its host, and only there.
  using vault::records::DeploymentState;
  EXPECT_TRUE(session::testing::wait_until([&] {
    return deployment(jump_key, jump_id) == DeploymentState::deployed && deployment(target_key, host) == DeploymentState::deployed;
  })) << "the keys that signed in are not recorded on their hosts";
  EXPECT_EQ(deployment(jump_key, host), std::nullopt);
  EXPECT_EQ(deployment(target_key, jump_id), std::nullopt);
  // Signing in again finds the record and writes nothing more.
  const auto entries = journal_entries();
  EXPECT_EQ(open_and_echo(host), "");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(journal_entries(), entries);
}

// A refusal on a route names the saved host where the dial stopped: the jump
// host's own id when its key is the one refused, the target's when the jump
// host is known and the target's key is not; strict checking or not.
TEST_F(ConnectTest, ARefusedKeyOnARouteNamesTheHopWhereTheDialStopped) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  struct Case {
    const char* what;
    bool strict;
    bool rekey_jump;  // else the target's key is made anew
    const char* key;
  };
  const Case cases[] = {
      {"jump host's key changed", false, true, "core.host_key_changed"},
      {"target's key changed", false, false, "core.host_key_changed"},
      {"jump host's key changed, strict", true, true, "ssh.strict_host_key_changed"},
      {"target's key changed, strict", true, false, "ssh.strict_host_key_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Sshd jump({.host_key_types = {"ed25519"}, .fresh_host_keys = true});
    testsupport::Sshd target({.host_key_types = {"ed25519"}, .fresh_host_keys = true});
    auto jump_id = save_host("gate", jump.port(), "root", key_params(store_key(jump.make_client_key("root").private_key)));
    auto p = key_params(store_key(target.make_client_key("root").private_key));
    p.jump = vault::records::JumpChain{{jump_id}};
    auto host = save_host("inner", target.port(), "root", p);
    ASSERT_EQ(run(hostbook::set_host_key_checking(*book, 0)), 0);
    ASSERT_EQ(open_and_echo(host), "") << jump.log() << target.log();  // both keys trusted

    auto& rekeyed = c.rekey_jump ? jump : target;
    const auto file = rekeyed.dir() / "ssh_host_ed25519_key";
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".pub");
    ASSERT_EQ(testsupport::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", file.string()}).status, 0);
    rekeyed.restart();
    ASSERT_EQ(run(hostbook::set_host_key_checking(*book, c.strict ? 1 : 0)), c.strict ? 1 : 0);

    last_error.reset();
    EXPECT_EQ(open_and_echo(host), c.key);
    ASSERT_TRUE(last_error);
    const auto& station = c.rekey_jump ? jump_id : host;
    EXPECT_EQ(last_error->detail("station"), station.to_string());
    EXPECT_EQ(last_error->detail("host"), lookup(rekeyed.port()));
    EXPECT_EQ(last_error->detail("fingerprint"), fingerprint_of(rekeyed.host_public_key("ed25519")));
  }
}

// A host whose key was deleted from the vault offers the server nothing
// while this device holds no other key: the sign-in then says the key is
// missing here (naming it), not that the server refused. Its other keys and
// its password are still tried as before, a key the server did refuse keeps
// the server's refusal, and a key of this device the server takes signs in.
TEST_F(ConnectTest, AHostsKeyDeletedFromTheVaultIsNamedWhenNothingElseWasOffered) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto& user = sshd.password_user();
  testsupport::TempDir dir{"korvane-deleted-key"};
  const auto gone = store_key(sshd.make_client_key("root").private_key);
  ASSERT_TRUE(run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
    if (auto r = vault::inventory::remove_key(st, gone, 1700000000001); !r) return fail(CodedError::from_vault(r.error()));
    return {};
  })));
  using M = vault::records::AuthMethod;
  struct Case {
    const char* what;
    std::vector<RecordId> keys;
    std::vector<M> order;
    bool password_user;
    const char* outcome;
    const char* accepted;  // what sshd logs for the sign-in, if any
  };
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    vault::records::ConnectionParams p;
    p.key_ids = c.keys;
    p.auth_order = c.order;
    auto host = save_host(c.what, sshd.port(), c.password_user ? user.name : "root", p);
    ui->password = user.password;
    last_error.reset();
    const auto log_from = sshd.log().size();
    EXPECT_EQ(open_and_echo(host), c.outcome) << sshd.log().substr(log_from);
    if (c.accepted) {
      EXPECT_NE(sshd.log_once(log_from, c.accepted).find(c.accepted), std::string::npos) << sshd.log().substr(log_from);
      return;
    }
    ASSERT_TRUE(last_error);
    if (std::string(c.outcome) == "core.key_unavailable") {
      EXPECT_EQ(last_error->detail("key"), gone.to_string());
      // Nothing was offered: sshd saw no key at all.
      EXPECT_EQ(sshd.log().substr(log_from).find("publickey"), std::string::npos) << sshd.log().substr(log_from);
    }
  };
  check({"only the deleted key", {gone}, {M::public_key}, false, "core.key_unavailable", nullptr});
  // The device's one key is the one the server refuses.
  const auto refused = store_key(testsupport::generate_key(dir.path(), "unknown").private_key);
  check({"the deleted key, then one the server refuses", {gone, refused}, {M::public_key}, false, "core.auth_failed",
         nullptr});
  check({"the deleted key, then the password", {gone}, {M::public_key, M::password}, true, "", "Accepted password"});
  const auto taken = store_key(sshd.make_client_key("root", "ecdsa").private_key);
  check({"the deleted key, then a key the server takes", {gone, taken}, {M::public_key}, false, "",
         "Accepted publickey"});
  check({"only the deleted key, with a key of this device the server takes", {gone}, {M::public_key}, false, "",
         "Accepted publickey"});
}

TEST_F(ConnectTest, AFailingProxyCommandReportsItsStandardErrorTail) {
  vault::records::ConnectionParams p;
  p.jump = vault::records::ProxyCommand{"echo first line >&2; echo proxy went away >&2; exit 3"};
  auto host = save_host("proxied", 2222, "root", p);
  EXPECT_EQ(open_and_echo(host), "core.network_unreachable");
  // The tail stays with the connection's own error: the coded one carries only its code.
  auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
  ASSERT_TRUE(plan);
  auto dial = plan_dialer(*plan, context());
  auto r = run([&]() -> asio::awaitable<Expected<std::shared_ptr<session::SessionTransport>, ssh::SshError>> {
    co_return co_await dial(Cancel{});
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ssh::SshErrorKind::ProxyCommandFailed);
  EXPECT_NE(r.error().stderr_tail.find("proxy went away"), std::string::npos) << r.error().stderr_tail;
  EXPECT_EQ(r.error().exit_code, std::optional<std::int32_t>(3));
  EXPECT_TRUE(ui->asked().empty());
}

// A listener that never accepts. With its queue full the kernel drops further
// connection attempts, as on a black-holed address; without, the connection is
// made and nothing ever answers, as from a server that hangs before its greeting.
class BlackHole {
public:
  explicit BlackHole(bool full = true) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (!full) return;
    // Backlog 0 still queues one: fill it.
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), len) != 0) port_ = 0;
  }
  ~BlackHole() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }

private:
  int listener_ = -1, filler_ = -1, port_ = 0;
};

TEST_F(ConnectTest, ABlackHoledAddressOrASilentServerEndsAtTheHostsConnectTimeOut) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "black hole" : "no greeting");
    BlackHole hole(full);
    ASSERT_NE(hole.port(), 0) << std::strerror(errno);
    auto host = save_host(full ? "hole" : "silent", hole.port(), "root");
    auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
    ASSERT_TRUE(plan);
    // Shorter than the vault allows, so that the 10 s limit of one address cannot be what ends it.
    plan->hops.back().target.connect_timeout = 1s;
    auto dial = plan_dialer(*plan, context());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run([&]() -> asio::awaitable<Expected<std::shared_ptr<session::SessionTransport>, ssh::SshError>> {
      co_return co_await dial(Cancel{});
    }());
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ssh::SshErrorKind::Timeout);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, ssh::connection::kPerAddressLimit);
    EXPECT_TRUE(ui->asked().empty());
  }
}

TEST_F(ConnectTest, AProxyCommandKilledMidConnectionEndsTheDialWithAClearError) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  auto key = store_key(sshd.make_client_key("root").private_key);
  const auto pid_file = sshd.dir() / "proxy.pid";
  auto p = key_params(key);
  p.jump = vault::records::ProxyCommand{"echo $$ > " + pid_file.string() + "; exec socat - TCP:127.0.0.1:%p"};
  auto host = save_host("proxied", sshd.port(), "root", p);
  // The server's key is on screen: the handshake is half done when the program goes.
  ui->on_unknown_host = [&] {
    const auto pid = std::stoi(testsupport::read_file(pid_file));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  };
  ui->host_answer = 1;
  // Whether the server's last handshake message was through before the kill
  // decides which: the program failing during the handshake, or the
  // connection lost as the sign-in starts. Either ends the dial, with no hang.
  const auto outcome = open_and_echo(host);
  EXPECT_TRUE(outcome == "core.network_unreachable" || outcome == "core.connection_lost") << outcome << sshd.log();
  ASSERT_EQ(ui->asked().size(), 1u);
  EXPECT_TRUE(trusted_hosts().empty());
}

// The session's terminal keeps the host's own scrollback, else the vault's,
// and the vault's cursor style.
TEST_F(ConnectTest, TheTerminalKeepsTheHostsScrollbackOrTheVaults) {
  vault::records::Settings settings;
  settings.terminal_cursor_style = vault::records::CursorStyle::underline;
  ASSERT_TRUE(run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
    if (auto r = vault::ops::settings::update_portable(st, settings); !r) return fail(CodedError::from_vault(r.error()));
    return {};
  })));
  auto plain = save_host("plain", 2200, "root");
  vault::records::Host own;
  own.id = RecordId::make();
  own.name = "own";
  own.address = "127.0.0.1";
  own.params.user = "root";
  own.scrollback_lines = 50000;
  ASSERT_TRUE(run(book->save_host(own, std::nullopt, {}, 1700000000000)));
  for (const auto& [host, lines] : {std::pair{plain, 10000u}, std::pair{own.id, 50000u}}) {
    auto req = run(prepare_remote(context(), host, session::TerminalSettings{{100, 30, 9, 18}, 1000}));
    ASSERT_TRUE(req) << req.error().key;
    EXPECT_EQ(req->terminal.scrollback_lines, lines);
    EXPECT_EQ(req->terminal.cursor_style, 2u);
  }
}

std::size_t count_kind(const std::vector<ScriptedUi::Asked>& asked, std::size_t from, std::string_view kind) {
  std::size_t n = 0;
  for (std::size_t i = from; i < asked.size(); ++i) n += asked[i].kind == kind;
  return n;
}

// The key file the host editor keeps as the host's IdentityFile line signs in
// ahead of the host's vault keys; a protected one asks its passphrase, and
// what cannot serve as a key file ends the dial with its own error. A file that
// is not there is passed over, as ssh does: the vault keys sign in.
TEST_F(ConnectTest, AHostsKeyFileSignsInAheadOfItsVaultKeysAndAsksItsPassphrase) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto vault_pair = sshd.make_client_key("root");
  auto vault_key = store_key(vault_pair.private_key);
  const auto plain = sshd.make_client_key("root", "ed25519");
  const auto locked = sshd.make_client_key("root", "ecdsa", "open sesame");
  auto user = sshd.password_user();
  vault::records::ConnectionParams by_password;
  by_password.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::password};
  struct Case {
    std::string name;
    std::string file;
    std::optional<std::string> passphrase;  // the user's answer
    std::string outcome;                    // "" when the echo came back
    std::size_t passphrase_questions;
    std::optional<std::filesystem::path> signed_in_with;  // the public key sshd accepted
    bool password_host = false;
  };
  const std::vector<Case> cases{
      {"plain file", plain.private_key, std::nullopt, "", 0, plain.public_key},
      {"protected file", locked.private_key, "open sesame", "", 1, locked.public_key},
      {"wrong passphrase", locked.private_key, "open barley", "core.key_unavailable", 1, std::nullopt},
      {"passphrase refused", locked.private_key, std::nullopt, "core.user_cancelled", 1, std::nullopt},
      {"missing file", (sshd.dir() / "no-such-key").string(), std::nullopt, "", 0, vault_pair.public_key},
      {"a folder", sshd.dir().string(), std::nullopt, "core.invalid_input", 0, std::nullopt},
      {"no key in it", sshd.config_path().string(), std::nullopt, "core.invalid_input", 0, std::nullopt},
      // A host that signs in by password never reads its key file.
      {"password host", (sshd.dir() / "no-such-key").string(), std::nullopt, "", 0, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = c.password_host ? save_host(c.name, sshd.port(), user.name, by_password, true, {{"IdentityFile", c.file}})
                                : save_host(c.name, sshd.port(), "root", key_params(vault_key), true,
                                            {{"identityfile", c.file}});
    ui->passphrase = c.passphrase;
    ui->password = user.password;
    const auto before = ui->asked().size();
    const auto log_from = sshd.log().size();
    EXPECT_EQ(open_and_echo(host), c.outcome) << sshd.log().substr(log_from);
    const auto asked = ui->asked();
    EXPECT_EQ(count_kind(asked, before, "passphrase"), c.passphrase_questions);
    if (c.passphrase_questions) {
      ASSERT_LT(before, asked.size());
      EXPECT_EQ(asked.back().host, std::filesystem::path(c.file).filename().string());
    }
    const auto log = c.outcome.empty() ? sshd.log_once(log_from, "Accepted ") : sshd.log().substr(log_from);
    if (c.signed_in_with) {
      EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
      EXPECT_NE(log.find(fingerprint_of(*c.signed_in_with)), std::string::npos) << log;
    }
    // A key file that fails offers nothing else in its place.
    if (!c.outcome.empty()) EXPECT_EQ(log.find("Accepted "), std::string::npos) << log;
  }
}

// A reconnect of a host that keeps its secrets in memory signs in with the
// key file read the first time; any other host asks its passphrase again.
TEST_F(ConnectTest, AKeyFilesPassphraseServesTheReconnectOnlyWhereTheHostKeepsSecrets) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto locked = sshd.make_client_key("root", "ed25519", "open sesame");
  vault::records::ConnectionParams p;
  p.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::public_key};
  ui->passphrase = "open sesame";
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    auto host = save_host(keep ? "kept" : "asking", sshd.port(), "root", p, keep,
                          {{"IdentityFile", locked.private_key.string()}});
    auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
    ASSERT_TRUE(plan);
    auto dial = plan_dialer(*plan, context());
    const auto before = ui->asked().size();
    auto outcome = run([&]() -> asio::awaitable<std::string> {
      for (int i = 0; i < 2; ++i) {
        auto dialing = dial(Cancel{});
        auto t = co_await std::move(dialing);
        if (!t) co_return std::string(ssh::kind_name(t.error().kind));
        (*t)->close();
      }
      co_return "";
    }());
    EXPECT_EQ(outcome, "") << sshd.log();
    EXPECT_EQ(count_kind(ui->asked(), before, "passphrase"), keep ? 1u : 2u);
  }
}

// A host that forwards the agent offers the server the vault keys chosen for
// the agent; a signature through it asks the user once, and an approval with
// "don't ask again" ticked holds for the next sign-in (one without it does
// not). A host that does not forward offers nothing.
TEST_F(ConnectTest, AHostThatForwardsTheAgentOffersTheChosenVaultKeysAndAsksBeforeSigning) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto login = sshd.make_client_key("root");
  const auto chosen = sshd.make_client_key("root", "ecdsa");
  auto login_key = store_key(login.private_key);
  auto chosen_key = store_key(chosen.private_key);
  auto set = book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
    auto local = vault::ops::settings::load_local(st);
    if (!local) return fail(CodedError::from_vault(local.error()));
    local->agent_key_ids = {chosen_key};
    if (auto r = vault::ops::settings::update_local(st, *local); !r) return fail(CodedError::from_vault(r.error()));
    return {};
  });
  ASSERT_TRUE(run(std::move(set)));
  ui->confirm_answer = 1;
  const std::string chosen_fp = fingerprint_of(chosen.public_key);
  const std::string login_fp = fingerprint_of(login.public_key);
  // Listing asks nothing; a signature of no sign-in asks for that use, and of
  // two sign-ins to one account through the agent only the first asks.
  const std::string relogin = "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o "
                              "UserKnownHostsFile=/dev/null -o IdentityFile=none -p " +
                              std::to_string(sshd.port()) + " root@127.0.0.1 echo HOP";
  const std::string command = "ssh-add -l | grep -c SHA256 | sed 's/^/KEYS=/'; ssh-add -l; ssh-add -T " +
                              chosen.public_key.string() + " && " + relogin + "''1 && " + relogin + "''2";
  const struct {
    const char* name;
    bool forward, remember;
    std::vector<std::uint32_t> approvals;  // the approvals' seconds: 0 for one use
  } cases[] = {{"forwarding", true, true, {0, 900}},
               {"forwarding-once", true, false, {0, 900, 900}},
               {"plain", false, false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool forward = c.forward;
    ui->tick_remember = c.remember;
    auto p = key_params(login_key);
    p.forward_agent = forward;
    auto host = save_host(c.name, sshd.port(), "root", p);
    const auto before = ui->asked().size();
    EXPECT_EQ(open_and_run(host, command, forward ? "HOP2\n" : "KEYS=0"), "") << sshd.log();
    std::vector<std::uint32_t> approvals;  // the approval's seconds: 0 for one use
    const auto asked = ui->asked();
    for (std::size_t i = before; i < asked.size(); ++i)
      if (asked[i].kind == "confirm") approvals.push_back(asked[i].attempt);
    EXPECT_EQ(approvals, c.approvals);
    // The server saw the chosen key only, never the key that signed in.
    EXPECT_NE(last_screen.find(forward ? "KEYS=1" : "KEYS=0"), std::string::npos) << last_screen;
    EXPECT_EQ(last_screen.find(chosen_fp) != std::string::npos, forward) << last_screen;
    EXPECT_EQ(last_screen.find(login_fp), std::string::npos) << last_screen;
  }
}

// A server that opens more agent channels than are served at once: four
// are answered, the fifth is refused, and one more is served once one of
// the four has ended.
TEST_F(ConnectTest, AtMostFourForwardedAgentChannelsAreServedAtOnce) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto login = sshd.make_client_key("root");
  auto login_key = store_key(login.private_key);
  const auto script = sshd.dir() / "agents.py";
  testsupport::write_file(script, R"(import os, socket, struct, time
def ask():
    s = socket.socket(socket.AF_UNIX)
    s.connect(os.environ["SSH_AUTH_SOCK"])
    try:
        s.sendall(struct.pack(">IB", 1, 11))
        d = s.recv(5)
        return s, len(d) == 5 and d[4] == 12
    except OSError:
        return s, False
held = [ask() for _ in range(4)]
fifth = ask()
held[0][0].close()
again = False
for _ in range(100):
    s, again = ask()
    s.close()
    if again:
        break
    time.sleep(0.05)
print("SERVED=%d FIFTH=%d AGAIN=%d" % (sum(ok for _, ok in held), fifth[1], again))
)");
  auto p = key_params(login_key);
  p.forward_agent = true;
  auto host = save_host("agents", sshd.port(), "root", p);
  EXPECT_EQ(open_and_run(host, "python3 " + script.string() + " | tr = :", "AGAIN:"), "") << sshd.log();
  EXPECT_NE(last_screen.find("SERVED:4 FIFTH:0 AGAIN:1"), std::string::npos) << last_screen;
}

TEST_F(ConnectTest, PlansRefuseWhatTheDialCannotHonour) {
  auto gate = save_host("gate", 2200, "root");
  vault::records::ConnectionParams proxied;
  proxied.jump = vault::records::ProxyCommand{"nc %h %p"};
  auto proxied_gate = save_host("proxied-gate", 2201, "root", proxied);
  vault::records::ConnectionParams behind_proxied;
  behind_proxied.jump = vault::records::JumpChain{{gate, proxied_gate}};
  vault::records::ConnectionParams short_timeout;
  short_timeout.connect_timeout_s = 3;
  vault::records::ConnectionParams long_timeout;
  long_timeout.connect_timeout_s = 45;
  vault::records::ConnectionParams fast_keepalive;
  fast_keepalive.keepalive_interval_s = 2;
  vault::records::ConnectionParams no_keepalive, own_keepalive, slow_keepalive;
  no_keepalive.keepalive_interval_s = 0;
  own_keepalive.keepalive_interval_s = 120;
  slow_keepalive.keepalive_interval_s = 121;
  struct Case {
    std::string name;
    RecordId host;
    std::string field;  // "" when the plan is made, "*" for any field
    std::optional<std::chrono::seconds> timeout = kDefaultConnectTimeout;
    std::chrono::seconds keepalive = kDefaultKeepalive;
    std::optional<RecordId> edit = std::nullopt;  // the host whose editor is offered, when not this one
  };
  std::vector<Case> cases{
      {"no user", save_host("anon", 22, ""), "user"},
      {"default time-out", save_host("plain", 22, "root"), "", kDefaultConnectTimeout},
      {"own time-out", save_host("slow", 22, "root", long_timeout), "", 45s},
      {"time-out below 5 s", save_host("short", 22, "root", short_timeout), "connect_timeout_s"},
      {"keep-alive below 3 s", save_host("chatty", 22, "root", fast_keepalive), "keepalive_interval_s"},
      {"keep-alive off", save_host("quiet", 22, "root", no_keepalive), "", kDefaultConnectTimeout, 0s},
      {"own keep-alive", save_host("steady", 22, "root", own_keepalive), "", kDefaultConnectTimeout, 120s},
      {"keep-alive above 120 s", save_host("sleepy", 22, "root", slow_keepalive), "keepalive_interval_s"},
      {"proxy behind a jump host", save_host("deep", 22, "root", behind_proxied), "jump", {}, {}, proxied_gate},
      {"unknown host", RecordId::make(), "*"},
  };
  for (const auto& c : cases) {
    auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, c.host); }));
    if (c.field.empty()) {
      ASSERT_TRUE(plan) << c.name << ": " << plan.error().key;
      EXPECT_EQ(plan->hops.back().target.connect_timeout, c.timeout) << c.name;
      EXPECT_EQ(plan->hops.back().target.options.keepalive_interval, c.keepalive) << c.name;
      // The session's own probe follows the host's setting.
      auto req = run(prepare_remote(context(), c.host, session::TerminalSettings{}));
      ASSERT_TRUE(req) << c.name;
      EXPECT_EQ(req->options.keepalive_interval, std::chrono::milliseconds(c.keepalive)) << c.name;
      continue;
    }
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().key, "core.invalid_input") << c.name;
    if (c.field != "*") {
      EXPECT_EQ(plan.error().detail("path"), c.field) << c.name;
      // Shown as the host's input to mend, with its editor offered.
      EXPECT_EQ(plan.error().next_action.kind, NextAction::Kind::edit_host) << c.name;
      EXPECT_EQ(plan.error().next_action.payload, c.edit.value_or(c.host).to_string()) << c.name;
      const auto shown = localized::describe(core_texts::kEnglish, plan.error());
      EXPECT_EQ(shown.message, "The input is invalid: " + c.field + ".") << c.name;
      EXPECT_EQ(shown.next_action_label, "Edit host") << c.name;
    }
  }
}

// The agent is asked only by a host whose key list, its own or the one it
// inherits, is the empty list: a group's "no keys" reaches its hosts, a host's
// own empty list overrides it.
TEST_F(ConnectTest, TheAgentFollowsTheKeyListTheHostInherits) {
  vault::records::Group g;
  g.id = RecordId::make();
  g.name = "no keys";
  g.params.key_ids.emplace(std::in_place_index<0>);
  ASSERT_TRUE(run(book->with_vault([&](vault::storage::Storage& st) {
    return vault::storage::journal::commit(st, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
  })));
  auto in_group = [&](std::string name, std::optional<vault::records::KeySelection> keys) {
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = std::move(name);
    h.address = "127.0.0.1";
    h.group_id = g.id;
    h.params.user = "root";
    h.params.key_ids = std::move(keys);
    EXPECT_TRUE(run(book->save_host(h, std::nullopt, {}, 1700000000000)));
    return h.id;
  };
  const auto inherits = in_group("inherits", std::nullopt);
  const auto own_empty = in_group("own-empty", std::vector<RecordId>{});
  const auto plain = save_host("plain", 22, "root");  // the built-in empty list
  auto agent_asked = [&](const RecordId& host) -> Result<bool> {
    auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
    if (!plan) return fail(plan.error());
    return plan->hops.back().use_agent;
  };
  struct Case {
    const char* name;
    RecordId host;
    bool asked;
  };
  for (const auto& c : {Case{"inherits no keys", inherits, false}, Case{"own empty list", own_empty, true},
                        Case{"built-in list", plain, true}}) {
    auto r = agent_asked(c.host);
    ASSERT_TRUE(r) << c.name << ": " << r.error().key;
    EXPECT_EQ(*r, c.asked) << c.name;
  }
  EXPECT_EQ(agent_asked(RecordId::make()).error().key, "core.invalid_input");
  ASSERT_TRUE(run(book->delete_host(inherits, 1700000000001)));
  EXPECT_EQ(agent_asked(inherits).error().key, "core.invalid_input");
  ASSERT_TRUE(run(book->with_vault([](vault::storage::Storage& st) -> Result<void> {
    st.set_closed(true);
    return {};
  })));
  EXPECT_EQ(agent_asked(own_empty).error().key, "core.local_io");
}

// The host's environment reaches the server's shell: what the server accepts
// arrives byte for byte, what it does not accept is left out and the shell
// still opens.
TEST_F(ConnectTest, TheHostsEnvironmentReachesTheServersShell) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.extra_config = {"AcceptEnv LC_KORVANE_*"}, .host_key_types = {"ed25519"}});
  const auto login = sshd.make_client_key("root");
  auto p = key_params(store_key(login.private_key));
  p.env = {{"LC_KORVANE_EMPTY", ""}, {"LC_KORVANE_TEXT", "two  words 'q' \"d\" $HOME;"}, {"NOT_ACCEPTED", "x"}};
  auto host = save_host("env", sshd.port(), "root", p);
  const std::string command =
      "printf 'T=[%s] E=[%s] N=[%s]\\n' \"$LC_KORVANE_TEXT\" \"${LC_KORVANE_EMPTY-unset}\" \"${NOT_ACCEPTED-unset}\"";
  EXPECT_EQ(open_and_run(host, command, "T=[two  words 'q' \"d\" $HOME;] E=[] N=[unset]"), "")
      << last_screen << sshd.log();
}

}  // namespace
}  // namespace korvane::core::connect
