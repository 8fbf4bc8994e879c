/*
 * Runs keyboard-interactive sign-ins against a small Python SSH server whose mode decides what it
 * asks. KbiServer starts the script and learns its port from a file; sign_in() then dials that
 * port, offers keyboard-interactive alone and answers through a ScriptedUser. The tests look at
 * both the outcome and the questions the user saw, since several of them turn on whether anybody
 * was asked.
 */
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include <thread>

#include "ssh/auth/tests/sign_in_fixture.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::auth {
namespace {

using namespace testing;
namespace ts = korvane::testsupport;

// Members are destroyed in reverse order, so the process object goes before the directory that
// holds its key, port file and log.
struct KbiServer {
  ts::TempDir tmp{"korvane-kbi"};
  ts::Process proc;
  int port = 0;
  explicit KbiServer(const std::string& mode) {
    auto key = ts::generate_key(tmp.path(), "hk");
    auto portfile = tmp.path() / "port";
    proc = ts::Process({"/usr/bin/python3", std::string(KORVANE_SOURCE_DIR) + "/ssh/auth/tests/data/kbi_server.py",
                        portfile.string(), key.private_key.string(), mode},
                       {.stdout_path = tmp.path() / "log"});
    // If the script does not come up within ten seconds, port stays 0, which the tests check
    // before they dial.
    ts::wait_until([&] { return std::filesystem::exists(portfile); }, std::chrono::seconds(10));
    if (std::filesystem::exists(portfile)) port = std::stoi(ts::read_file(portfile));
  }
};

SshResult<AuthOutcome> sign_in(int port, ScriptedUser& u, bool keep, bool non_interactive = false,
                               bool key_only = false) {
  SshResult<AuthOutcome> out = fail(SshErrorKind::Transport);
  proto::testing::run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto t = co_await dial(port);
    // Leaves out at the Transport error it began with.
    if (!t) co_return;
    SignInTarget target{"127.0.0.1", std::uint16_t(port), "alice", t.get()};
    target.use_agent = false;
    target.key_only = key_only;
    AuthParams p;
    p.auth_order = {Method::keyboard_interactive};
    p.keep_secrets = keep;
    auto su = u.user();
    auto op = run(std::move(p), target, su, non_interactive);
    out = co_await std::move(op);
  });
  return out;
}

TEST(KeyboardInteractiveParamiko, SeveralPromptsWithMixedEcho) {
  KbiServer server("prompts");
  ASSERT_NE(server.port, 0);
  ScriptedUser u;
  u.kbi_answers = {{"alice", "s3cret", "42"}};
  auto r = sign_in(server.port, u, true);
  ASSERT_TRUE(r) << debug_text(r.error());
  ASSERT_EQ(u.kbi_questions.size(), 1u);
  const auto& q = u.kbi_questions[0];
  EXPECT_EQ(q.name, "korvane-test");
  EXPECT_EQ(q.instruction, "answer \x1b[31mplease\x1b[0m") << "server text is passed on raw";
  ASSERT_EQ(q.prompts.size(), 3u);
  EXPECT_TRUE(q.prompts[0].echo);
  EXPECT_FALSE(q.prompts[1].echo);
  EXPECT_TRUE(q.prompts[2].echo);
  ASSERT_TRUE(r->kbi_answers);
  EXPECT_EQ(r->kbi_answers->size(), 3u);
}

TEST(KeyboardInteractiveParamiko, AnswerCountAndNonInteractive) {
  KbiServer server("prompts");
  ASSERT_NE(server.port, 0);
  {
    ScriptedUser u;
    // Two answers for three prompts: the sign-in is expected to end as cancelled.
    u.kbi_answers = {{"alice", "s3cret"}};
    auto r = sign_in(server.port, u, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SshErrorKind::Cancelled);
  }
  {
    // The script is empty, so a user who was asked would produce Cancelled. NeedsUser therefore
    // shows that the question was never put.
    ScriptedUser u;
    auto r = sign_in(server.port, u, false, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SshErrorKind::NeedsUser);
  }
}

TEST(KeyboardInteractiveParamiko, TwentyFirstInfoRequestFails) {
  KbiServer server("endless");
  ASSERT_NE(server.port, 0);
  ScriptedUser u;
  // More rounds than the 20 that are allowed. If the script ran dry first, the error would be
  // Cancelled instead of AuthFailed.
  for (int i = 0; i < 30; ++i) u.kbi_answers.push_back({"x"});
  auto r = sign_in(server.port, u, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshErrorKind::AuthFailed);
  // The twenty answered rounds belong to one method run and count as a single attempt.
  EXPECT_EQ(r.error().attempts, 1);
  EXPECT_EQ(u.kbi_questions.size(), 20u);
}

TEST(KeyboardInteractiveParamiko, NoPromptsAsksNobody) {
  KbiServer server("empty");
  ASSERT_NE(server.port, 0);
  ScriptedUser u;
  // Non-interactive on purpose: a request without prompts has to be answered even when no user is
  // there.
  auto r = sign_in(server.port, u, false, true);
  ASSERT_TRUE(r) << debug_text(r.error());
  EXPECT_TRUE(u.kbi_questions.empty());
}

// A server that lets anyone in is no key login: a sign-in error, never a host-key alarm.
TEST(KeyboardInteractiveParamiko, NoneAcceptedWithKeyOnly) {
  KbiServer server("none");
  ASSERT_NE(server.port, 0);
  ScriptedUser u;
  auto open = sign_in(server.port, u, false);
  ASSERT_TRUE(open) << debug_text(open.error());
  // The server accepted the opening "none" request, so the outcome names no key, password or
  // answers.
  EXPECT_FALSE(open->public_key || open->password || open->kbi_answers);
  // Same server, now with key_only set: getting in without a key must be reported as an error.
  auto keys_only = sign_in(server.port, u, false, false, true);
  ASSERT_FALSE(keys_only);
  EXPECT_EQ(keys_only.error().kind, SshErrorKind::KeyLoginUnavailable);
}

}  // namespace
}  // namespace korvane::ssh::auth
