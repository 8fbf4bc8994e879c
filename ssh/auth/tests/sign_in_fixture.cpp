/*
 * Supplies what the sign-in tests share: a transport that has finished its handshake with a local
 * server, callbacks that answer from a script, and credentials loaded from key files. The
 * callbacks record each password, keyboard or banner event in the ScriptedUser, where a test reads
 * it once the sign-in has returned.
 */
#include "ssh/auth/tests/sign_in_fixture.h"

#include <asio/this_coro.hpp>

#include "keys/certificate.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::auth::testing {

// Gives null when either the connection or the handshake fails, without saying which, so callers
// must check before using it.
asio::awaitable<std::unique_ptr<proto::Transport>> dial(int port) {
  auto ex = co_await asio::this_coro::executor;
  std::error_code ec;
  auto s = co_await proto::connect_tcp(ex, "127.0.0.1", std::uint16_t(port), ec);
  if (!s) co_return nullptr;
  auto t = std::make_unique<proto::Transport>(std::move(s), proto::TransportConfig{});
  auto h = co_await t->handshake();
  if (!h) co_return nullptr;
  co_return t;
}

// The callbacks capture this, so the ScriptedUser must stay in place and outlive the returned
// SignInUser. The delegated signer is taken over here and has to be set beforehand, whereas
// approve and the answer lists are read when a question arrives.
SignInUser ScriptedUser::user() {
  SignInUser u;
  u.ask_password = [this](std::string, std::string, std::uint8_t attempt) -> asio::awaitable<SshResult<SecretString>> {
    password_attempts.push_back(attempt);
    // The attempt is already recorded, so a cancelled question still shows up in
    // password_attempts.
    if (passwords.empty()) co_return fail(SshErrorKind::Cancelled);
    SecretString s(passwords.front());
    passwords.erase(passwords.begin());
    co_return s;
  };
  u.keyboard_interactive = [this](KeyboardRequest r) -> asio::awaitable<SshResult<std::vector<SecretString>>> {
    kbi_questions.push_back(r);
    if (kbi_answers.empty()) co_return fail(SshErrorKind::Cancelled);
    std::vector<SecretString> out;
    for (const auto& a : kbi_answers.front()) out.emplace_back(a);
    kbi_answers.erase(kbi_answers.begin());
    co_return out;
  };
  u.signer.approve_key_use = [this](KeyApprovalQuestion) -> asio::awaitable<SshResult<bool>> {
    ++approvals;
    co_return approve;
  };
  u.banner = [this](std::string_view b) { banners.emplace_back(b); };
  u.signer.delegated = delegated;
  return u;
}

HostCredential file_credential(const std::string& private_key_file, const std::string& cert_file) {
  auto text = testsupport::read_file(private_key_file);
  auto key = keys::import_private_key(text);
  // Throwing ends the test at once with the cause, instead of letting a bad key file look like a
  // refused login.
  if (!key) throw std::runtime_error("key: " + key.error().message);
  HostCredential c;
  // Copied before the next line moves the key away.
  c.key = key->public_key;
  c.source = InMemoryKey{std::make_shared<keys::PrivateKey>(std::move(*key))};
  if (!cert_file.empty()) {
    auto cert = keys::parse_certificate(testsupport::read_file(cert_file));
    if (!cert) throw std::runtime_error("cert: " + cert.error().message);
    c.certificate = std::move(*cert);
  }
  return c;
}

}  // namespace korvane::ssh::auth::testing
