/*
 * Signs in to a real sshd with passwords, keyboard-interactive, plain keys, certificates, guarded
 * keys and keys held by another application. A test sets up the server, builds its parameters with
 * order(), and passes them with a ScriptedUser to sign_in(), which dials and calls run(). Checks
 * then cover the outcome and what the user or the application was asked, because a correct result
 * reached by an extra question would still be wrong. The size limit test calls delegated_sign()
 * directly.
 */
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include <atomic>

#include "ssh/auth/tests/sign_in_fixture.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/sshd.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::auth {
namespace {

using namespace testing;
using proto::testing::run_io;
namespace ts = korvane::testsupport;

#define NEED_SSHD() \
  KORVANE_REQUIRE_PEER(ts::Sshd::available(), "sshd")

struct Login {
  // Kept if dial() fails, so a server that cannot be reached never looks like a login.
  SshResult<AuthOutcome> result = fail(SshErrorKind::Transport);
  std::string ext_sig_algs;
};

Login sign_in(int port, AuthParams params, ScriptedUser& u, std::string user, bool non_interactive = false,
              bool key_only = false) {
  Login out;
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto t = co_await dial(port);
    if (!t) co_return;
    SignInTarget target;
    target.host = "127.0.0.1";
    target.port = std::uint16_t(port);
    target.user = user;
    target.transport = t.get();
    target.key_only = key_only;
    // An agent on the test machine could otherwise add keys of its own and upset the attempt
    // counts.
    target.use_agent = false;
    // Its callbacks point into u, so the caller's ScriptedUser collects what happens during run().
    auto su = u.user();
    out.result = co_await run(std::move(params), target, su, non_interactive);
  });
  return out;
}

AuthParams order(std::vector<Method> m) {
  AuthParams p;
  p.auth_order = std::move(m);
  return p;
}

TEST(SignInSshd, StoredPassword) {
  NEED_SSHD();
  ts::Sshd sshd;
  auto pw = sshd.password_user();
  auto p = order({Method::password});
  p.password = SecretString(pw.password);
  // Without this the outcome leaves the password out, as the next test checks.
  p.keep_secrets = true;
  ScriptedUser u;
  auto r = sign_in(sshd.port(), std::move(p), u, pw.name);
  ASSERT_TRUE(r.result) << debug_text(r.result.error()) << sshd.log();
  ASSERT_TRUE(r.result->password);
  EXPECT_EQ(r.result->password->view(), pw.password);
  EXPECT_TRUE(u.password_attempts.empty());
}

// A stored password that is rejected: two questions follow, numbered 2 and 3.
TEST(SignInSshd, RejectedPasswordAsksTwice) {
  NEED_SSHD();
  ts::Sshd sshd;
  auto pw = sshd.password_user();
  {
    auto p = order({Method::password});
    p.password = SecretString("wrong-1");
    // The stored password is attempt 1. The user's wrong-2 is refused as attempt 2, and the right
    // password gets in as attempt 3.
    ScriptedUser u;
    u.passwords = {"wrong-2", pw.password};
    auto r = sign_in(sshd.port(), std::move(p), u, pw.name);
    ASSERT_TRUE(r.result) << debug_text(r.result.error());
    EXPECT_EQ(u.password_attempts, (std::vector<std::uint8_t>{2, 3}));
    EXPECT_FALSE(r.result->password);  // keep_secrets clear
  }
  {
    auto p = order({Method::password});
    p.password = SecretString("wrong-1");
    ScriptedUser u;
    u.passwords = {"wrong-2", "wrong-3"};
    auto r = sign_in(sshd.port(), std::move(p), u, pw.name);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, SshErrorKind::AuthFailed);
    // One stored password plus two answers makes three. Had a fourth try been made,
    // password_attempts would also hold a 4.
    EXPECT_EQ(r.result.error().attempts, 3);
    EXPECT_EQ(u.password_attempts, (std::vector<std::uint8_t>{2, 3}));
  }
}

TEST(SignInSshd, NonInteractiveWithoutPasswordNeedsUser) {
  NEED_SSHD();
  ts::Sshd sshd;
  // An empty script answers Cancelled, so NeedsUser proves that the sign-in stopped before asking.
  ScriptedUser u;
  auto r = sign_in(sshd.port(), order({Method::password}), u, sshd.password_user().name, true);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().kind, SshErrorKind::NeedsUser);
  EXPECT_TRUE(u.password_attempts.empty());
}

// PAM asks "Password: " without echo: the stored password answers it once.
TEST(SignInSshd, KeyboardInteractiveUsesStoredPasswordOnce) {
  NEED_SSHD();
  ts::Sshd sshd({.extra_config = {"PasswordAuthentication no"}});
  auto pw = sshd.password_user();
  {
    // The password method comes first but the server does not offer it, so the sign-in has to move
    // on to keyboard-interactive.
    auto p = order({Method::password, Method::keyboard_interactive});
    p.password = SecretString(pw.password);
    p.keep_secrets = true;
    ScriptedUser u;
    auto r = sign_in(sshd.port(), std::move(p), u, pw.name);
    ASSERT_TRUE(r.result) << debug_text(r.result.error());
    ASSERT_TRUE(r.result->kbi_answers);
    ASSERT_EQ(r.result->kbi_answers->size(), 1u);
    EXPECT_TRUE(u.kbi_questions.empty());
  }
  {
    auto p = order({Method::keyboard_interactive});
    // PAM's first prompt uses up this wrong password. It must not be sent a second time, so the
    // next prompt needs the user's answer.
    p.password = SecretString("wrong");
    ScriptedUser u;
    u.kbi_answers = {{pw.password}};
    auto r = sign_in(sshd.port(), std::move(p), u, pw.name);
    ASSERT_TRUE(r.result) << debug_text(r.result.error());
    ASSERT_EQ(u.kbi_questions.size(), 1u);  // the second password prompt goes to the user
    ASSERT_EQ(u.kbi_questions[0].prompts.size(), 1u);
    EXPECT_FALSE(u.kbi_questions[0].prompts[0].echo);
  }
}

TEST(SignInSshd, PublicKeyAndPartialSuccess) {
  NEED_SSHD();
  struct Case {
    std::string methods;
    Method second;
  };
  // The server wants publickey first and the other method after it, while the parameters list them
  // the other way round. The sign-in has to follow what the server offers and carry on after the
  // partial success.
  for (const Case& c : {Case{"publickey,password", Method::password},
                        Case{"publickey,keyboard-interactive", Method::keyboard_interactive}}) {
    // Any readable file with some text will do as a banner.
    ts::Sshd sshd({.extra_config = {"AuthenticationMethods " + c.methods, "Banner /etc/hostname"}});
    auto pw = sshd.password_user();
    auto key = sshd.make_client_key(pw.name, "ed25519");
    auto p = order({c.second, Method::publickey});
    p.password = SecretString(pw.password);
    p.credentials.push_back(file_credential(key.private_key));
    ScriptedUser u;
    auto r = sign_in(sshd.port(), std::move(p), u, pw.name);
    ASSERT_TRUE(r.result) << c.methods << ": " << debug_text(r.result.error()) << sshd.log();
    EXPECT_FALSE(r.result->public_key) << "the last method decides the outcome";
    EXPECT_FALSE(u.banners.empty()) << "banner shown";
  }
}

TEST(SignInSshd, RsaFollowsServerSigAlgs) {
  NEED_SSHD();
  // Leaves a single RSA signature algorithm, so a client that picked SHA-1 or rsa-sha2-256 would
  // be turned away.
  ts::Sshd sshd({.extra_config = {"PubkeyAcceptedAlgorithms rsa-sha2-512,rsa-sha2-512-cert-v01@openssh.com"}});
  auto key = sshd.make_client_key("root", "rsa");
  auto p = order({Method::publickey});
  p.credentials.push_back(file_credential(key.private_key));
  ScriptedUser u;
  auto r = sign_in(sshd.port(), std::move(p), u, "root");
  ASSERT_TRUE(r.result) << debug_text(r.result.error()) << sshd.log();
  ASSERT_TRUE(r.result->public_key);
  EXPECT_EQ(r.result->public_key->algorithm, "rsa-sha2-512");
}

TEST(SignInSshd, UserCertificates) {
  NEED_SSHD();
  ts::Sshd sshd;
  for (std::string type : {"ed25519", "ecdsa", "rsa"}) {
    ts::TempDir dir("korvane-cert");
    auto kp = ts::generate_key(dir.path(), "id_" + type, type);
    // The key itself is never authorized on the server. Login rests on the certificate, signed by
    // the server's CA with root as its principal.
    auto cert = ts::sign_user_certificate(sshd.ca().private_key, kp.public_key, {"root"});
    auto p = order({Method::publickey});
    p.credentials.push_back(file_credential(kp.private_key, cert));
    ScriptedUser u;
    auto r = sign_in(sshd.port(), std::move(p), u, "root");
    ASSERT_TRUE(r.result) << type << ": " << debug_text(r.result.error()) << sshd.log();
    ASSERT_TRUE(r.result->public_key);
    EXPECT_NE(r.result->public_key->algorithm.find("-cert-v01@openssh.com"), std::string::npos) << type;
  }
}

// Refused keys count as attempts; MaxAuthTries ends the connection.
TEST(SignInSshd, RefusedKeysCountAndGuardedKeyAsks) {
  NEED_SSHD();
  ts::TempDir dir("korvane-keys");
  std::vector<HostCredential> refused;
  // These keys are never added to a server, so an offer of either one is refused.
  for (int i = 0; i < 2; ++i)
    refused.push_back(file_credential(ts::generate_key(dir.path(), "k" + std::to_string(i)).private_key));
  struct Case {
    int max_tries;
    SshErrorKind kind;
    std::uint8_t attempts;
  };
  // With a limit of 3, both keys are refused and the client runs out of keys: AuthFailed after 2
  // attempts. With a limit of 1, the server hangs up at the first refusal, which gives
  // Disconnected and a count of 0.
  for (const Case& c : {Case{3, SshErrorKind::AuthFailed, 2}, Case{1, SshErrorKind::Disconnected, 0}}) {
    ts::Sshd limited({.extra_config = {"MaxAuthTries " + std::to_string(c.max_tries)}});
    auto p = order({Method::publickey});
    p.credentials = refused;
    ScriptedUser u;
    auto r = sign_in(limited.port(), std::move(p), u, "root");
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, c.kind) << c.max_tries;
    EXPECT_EQ(r.result.error().attempts, c.attempts) << c.max_tries;
  }
  ts::Sshd sshd;

  // A guarded key asks first; a no ends the sign-in with SignCancelled.
  auto key = sshd.make_client_key("root", "ed25519");
  for (bool approve : {true, false}) {
    // New in each round, so the approval given in the first cannot answer for the second, where
    // the user says no.
    auto g = std::make_shared<GuardedKey>();
    auto plain = file_credential(key.private_key);
    g->name = "work key";
    g->key = std::get<InMemoryKey>(plain.source).key;
    g->approval_validity_s = 60;
    auto p2 = order({Method::publickey});
    HostCredential hc{plain.key, {}, Guarded{g}, {}};
    p2.credentials.push_back(hc);
    ScriptedUser u2;
    u2.approve = approve;
    auto r2 = sign_in(sshd.port(), std::move(p2), u2, "root");
    EXPECT_EQ(u2.approvals, 1);
    if (approve) {
      EXPECT_TRUE(r2.result);
      // Within the validity a non-interactive use signs without asking.
      auto p3 = order({Method::publickey});
      // The same credential and so the same GuardedKey, which is where the approval from the first
      // sign-in still holds for its 60 seconds.
      p3.credentials.push_back(hc);
      ScriptedUser u3;
      auto r3 = sign_in(sshd.port(), std::move(p3), u3, "root", true);
      EXPECT_TRUE(r3.result);
      EXPECT_EQ(u3.approvals, 0);
    } else {
      ASSERT_FALSE(r2.result);
      EXPECT_EQ(r2.result.error().kind, SshErrorKind::SignCancelled);
    }
  }
}

// The embedding application signing with a key the process never holds;
// it refuses when nobody can be asked, as the desktop's would.
struct AppSigner : DelegatedSigner {
  std::shared_ptr<const keys::PrivateKey> key;
  std::atomic<int> calls{0};
  std::vector<DelegatedSignRequest> seen;
  SshResult<std::optional<SecretString>> sign(const DelegatedSignRequest& r, bool expects_text) override {
    ++calls;
    seen.push_back(r);
    // An empty optional means that the application declines, which is not the same as the
    // SignFailed error for a key that could not sign.
    if (!r.interactive || !expects_text) return std::optional<SecretString>{};
    auto sig = key->sign(r.data, keys::RsaHash::none);
    if (!sig) return fail(SshErrorKind::SignFailed);
    // The signature is raw bytes and may contain zeros, so the length is passed explicitly.
    return std::optional<SecretString>(SecretString(std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size())));
  }
};

TEST(SignInSshd, DelegatedKeysSignThroughTheApplication) {
  NEED_SSHD();
  ts::Sshd sshd;
  auto file = file_credential(sshd.make_client_key("root", "ed25519").private_key);
  using A = DelegatedKeyRecord::Approval;
  struct Case {
    std::string name;
    A policy;
    // Runs parallel to ok: entry i of both describes sign-in i, and the two lists must be of equal
    // length.
    std::vector<bool> non_interactive;  // one sign-in each, one record
    std::vector<bool> ok;
    // Total over the case's sign-ins. Requests that the application declines count as well.
    int calls;
  };
  const Case cases[] = {
      {"asked every time", A::every_time, {false, false}, {true, true}, 2},
      // Nobody to approve: refused before the application is reached.
      {"every time, nobody there", A::every_time, {true}, {false}, 0},
      // A fresh approval lets a background sign-in reach the application, which refuses without a person.
      {"approved a while ago", A::when_stale, {false, true}, {true, false}, 2},
      {"never asked", A::never, {true}, {false}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared by the sign-ins of one case, so an approval lasts from the first to the second, and
    // new for the next case, so none carries over. In the when_stale case the first sign-in is
    // approved; the second still falls within the 600 seconds and reaches the application unasked.
    auto record = std::make_shared<DelegatedKeyRecord>();
    record->policy = c.policy;
    record->validity_s = 600;
    auto app = std::make_shared<AppSigner>();
    app->key = std::get<InMemoryKey>(file.source).key;
    for (std::size_t i = 0; i < c.ok.size(); ++i) {
      auto p = order({Method::publickey});
      p.credentials.push_back(HostCredential{file.key, {}, DelegatedKey{record}, {}});
      ScriptedUser u;
      // Must be set before sign_in() calls user(), which hands the signer on.
      u.delegated = app;
      auto r = sign_in(sshd.port(), std::move(p), u, "root", c.non_interactive[i]);
      EXPECT_EQ(bool(r.result), c.ok[i]) << i;
    }
    // Tells a refusal made before the application was reached from one the application made
    // itself: both fail, but the first leaves the count at 0.
    EXPECT_EQ(app->calls, c.calls);
    for (const auto& seen : app->seen) {
      EXPECT_EQ(seen.user, "root");
      EXPECT_EQ(seen.port, sshd.port());
      EXPECT_FALSE(seen.refuse);
    }
  }
}

// Needs no server, since the request goes straight to delegated_sign(), and so it runs on machines
// without sshd.
TEST(SignInSshd, DelegatedDataIsBoundedAt64KiB) {
  auto app = std::make_shared<AppSigner>();
  app->key = std::make_shared<const keys::PrivateKey>(*keys::generate_private_key(keys::KeyType::ed25519));
  auto record = std::make_shared<DelegatedKeyRecord>();
  // The limit itself must pass and one byte more must fail, which pins the boundary exactly.
  for (std::size_t size : {kMaxDelegatedData, kMaxDelegatedData + 1}) {
    // Differs from the error expected for the oversized request, so a call that never finished
    // cannot pass the check.
    SshResult<Bytes> out = fail(SshErrorKind::SignFailed);
    run_io([&](asio::io_context&) -> asio::awaitable<void> {
      DelegatedSignRequest req{"root", "h", 22, Bytes(size, 7), false, true};
      out = co_await delegated_sign(record, app, std::move(req));
    });
    if (size == kMaxDelegatedData) {
      EXPECT_TRUE(out);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind, SshErrorKind::UnexpectedSignRequest);
    }
  }
  EXPECT_EQ(app->calls, 1);  // the long data never reached the application
}

TEST(SignInSshd, KeyOnlySkipsOtherMethods) {
  NEED_SSHD();
  ts::Sshd sshd;
  auto pw = sshd.password_user();
  auto p = order({Method::password, Method::keyboard_interactive, Method::publickey});
  // This password is correct, so the login would succeed if key_only let the password method run.
  // No credential is given either, which leaves nothing to try and explains the 0 attempts.
  p.password = SecretString(pw.password);
  ScriptedUser u;
  auto r = sign_in(sshd.port(), std::move(p), u, pw.name, false, true);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().kind, SshErrorKind::AuthFailed);
  EXPECT_EQ(r.result.error().attempts, 0);
}

}  // namespace
}  // namespace korvane::ssh::auth
