#include "ssh/proto/auth.h"

#include <algorithm>

#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {

constexpr std::string_view kHostbound = "publickey-hostbound-v00@openssh.com";

AuthResult parse_failure(ByteView m, bool& ok) {
  Reader r(m);
  r.u8();
  AuthResult res;
  for (auto n : split_name_list(r.text())) res.methods.emplace_back(n);
  res.partial_success = r.boolean();
  ok = r.ok();
  return res;
}

}  // namespace

std::string best_rsa_algorithm(const ServerExtensions& ext) {
  auto has = [&](std::string_view n) {
    return std::find(ext.server_sig_algs.begin(), ext.server_sig_algs.end(), n) != ext.server_sig_algs.end();
  };
  if (has("rsa-sha2-512")) return "rsa-sha2-512";
  if (has("rsa-sha2-256")) return "rsa-sha2-256";
  return "ssh-rsa";
}

std::string publickey_algorithm(const keys::PublicKey& key, const ServerExtensions& ext) {
  if (key.type == keys::KeyType::rsa) return best_rsa_algorithm(ext);
  return std::string(key.algorithm());
}

Expected<Bytes> sign_for_publickey(const keys::PrivateKey& key, std::string_view algorithm, ByteView data) {
  keys::RsaHash hash = algorithm == "rsa-sha2-512"   ? keys::RsaHash::sha512
                       : algorithm == "rsa-sha2-256" ? keys::RsaHash::sha256
                                                     : keys::RsaHash::none;
  auto sig = key.sign(data, hash);
  if (!sig) return fail(ErrorKind::AuthFailed, "signing failed: " + sig.error().message);
  return std::move(*sig);
}

asio::awaitable<Expected<void>> Authenticator::request_service() {
  Writer w = t_.begin(msg::kServiceRequest);
  w.string("ssh-userauth");
  CO_CHECK(t_.commit());
  while (true) {
    CO_TRY(m, co_await t_.next_message());
    std::uint8_t type = m[0];
    if (type == msg::kServiceAccept) co_return Expected<void>{};
    if (type == msg::kUserauthBanner) continue;
    co_return fail(ErrorKind::Protocol, "server did not accept the ssh-userauth service");
  }
}

asio::awaitable<Expected<AuthResult>> Authenticator::verdict(Method method, ByteView* method_specific) {
  while (true) {
    CO_TRY(m, co_await t_.next_message());
    std::uint8_t type = m[0];
    switch (type) {
      case msg::kUserauthSuccess: {
        AuthResult r;
        r.success = true;
        co_return r;
      }
      case msg::kUserauthFailure: {
        bool ok = false;
        AuthResult r = parse_failure(m, ok);
        if (!ok) co_return fail(ErrorKind::Protocol, "malformed USERAUTH_FAILURE");
        co_return r;
      }
      case msg::kUserauthBanner: {
        Reader r(m);
        r.u8();
        std::string_view text = r.text();
        std::string_view lang = r.text();
        if (on_banner && r.ok()) on_banner(text, lang);
        continue;
      }
      case msg::kUserauthMethodSpecific:
        if (method == Method::None || !method_specific) co_return fail(ErrorKind::Protocol, "unexpected message 60");
        *method_specific = m;
        co_return AuthResult{};
      case msg::kUnimplemented:
        continue;
      default:
        co_return fail(ErrorKind::Protocol, "unexpected message during authentication");
    }
  }
}

asio::awaitable<Expected<AuthResult>> Authenticator::none(std::string_view user) {
  Writer w = t_.begin(msg::kUserauthRequest);
  w.string(user).string(service_).string("none");
  CO_CHECK(t_.commit());
  co_return co_await verdict(Method::None);
}

asio::awaitable<Expected<AuthResult>> Authenticator::password(std::string_view user, const SecretString& pw,
                                                              PasswordChanger changer) {
  {
    Writer w = t_.begin(msg::kUserauthRequest);
    w.string(user).string(service_).string("password").boolean(false).string(pw.view());
    CO_CHECK(t_.commit());
  }
  while (true) {
    ByteView specific;
    auto v = co_await verdict(Method::Password, &specific);
    if (!v || specific.empty()) co_return v;
    // SSH_MSG_USERAUTH_PASSWD_CHANGEREQ
    Reader r(specific);
    r.u8();
    std::string prompt(r.text());
    r.text();
    if (!r.ok()) co_return fail(ErrorKind::Protocol, "malformed password change request");
    std::optional<SecretString> fresh;
    if (changer) fresh = co_await changer(prompt);
    if (!fresh) {
      AuthResult res;
      res.change_requested = true;
      co_return res;
    }
    Writer w = t_.begin(msg::kUserauthRequest);
    w.string(user).string(service_).string("password").boolean(true).string(pw.view()).string(fresh->view());
    CO_CHECK(t_.commit());
  }
}

asio::awaitable<Expected<AuthResult>> Authenticator::publickey_query(std::string_view user, std::string_view alg,
                                                                     ByteView key) {
  Writer w = t_.begin(msg::kUserauthRequest);
  w.string(user).string(service_).string("publickey").boolean(false).string(alg).string(key);
  CO_CHECK(t_.commit());
  ByteView specific;
  auto v = co_await verdict(Method::PublicKey, &specific);
  if (!v || specific.empty()) co_return v;
  AuthResult res;
  res.pk_ok = true;  // SSH_MSG_USERAUTH_PK_OK
  co_return res;
}

Bytes Authenticator::publickey_sign_data(ByteView session_id, std::string_view user, std::string_view service,
                                         std::string_view alg, ByteView key, ByteView host_key) {
  Bytes d;
  Writer w(d);
  w.string(session_id).u8(msg::kUserauthRequest).string(user).string(service);
  w.string(host_key.empty() ? std::string_view("publickey") : kHostbound);
  w.boolean(true).string(alg).string(key);
  if (!host_key.empty()) w.string(host_key);
  return d;
}

asio::awaitable<Expected<AuthResult>> Authenticator::publickey(std::string_view user, std::string_view alg,
                                                               ByteView key, const Signer& signer, bool hostbound) {
  ByteView host_key = hostbound ? t_.host_key() : ByteView{};
  Bytes data = publickey_sign_data(t_.session_id(), user, service_, alg, key, host_key);
  CO_TRY(sig, co_await signer(data));
  Writer w = t_.begin(msg::kUserauthRequest);
  w.string(user).string(service_).string(hostbound ? kHostbound : std::string_view("publickey"));
  w.boolean(true).string(alg).string(key);
  if (hostbound) w.string(host_key);
  w.string(sig);
  CO_CHECK(t_.commit());
  co_return co_await verdict(Method::PublicKey);
}

asio::awaitable<Expected<AuthResult>> Authenticator::keyboard_interactive(std::string_view user,
                                                                          const KbdResponder& responder,
                                                                          std::string_view submethods) {
  {
    Writer w = t_.begin(msg::kUserauthRequest);
    w.string(user).string(service_).string("keyboard-interactive").string("").string(submethods);
    CO_CHECK(t_.commit());
  }
  while (true) {
    ByteView specific;
    auto v = co_await verdict(Method::Kbd, &specific);
    if (!v || specific.empty()) co_return v;
    // SSH_MSG_USERAUTH_INFO_REQUEST
    Reader r(specific);
    r.u8();
    KbdRequest req;
    req.name = r.text();
    req.instruction = r.text();
    r.text();
    std::uint32_t n = r.u32();
    if (!r.ok() || n > 64) co_return fail(ErrorKind::Protocol, "malformed keyboard-interactive request");
    for (std::uint32_t i = 0; i < n; ++i) {
      KbdPrompt p;
      p.text = r.text();
      p.echo = r.boolean();
      req.prompts.push_back(std::move(p));
    }
    if (!r.ok()) co_return fail(ErrorKind::Protocol, "malformed keyboard-interactive request");
    auto answers = co_await responder(req);
    if (!answers || answers->size() != req.prompts.size()) co_return fail(ErrorKind::AuthFailed, "prompt declined");
    Writer w = t_.begin(msg::kUserauthInfoResponse);
    w.u32(std::uint32_t(answers->size()));
    for (const auto& a : *answers) w.string(a.view());
    CO_CHECK(t_.commit());
  }
}

}  // namespace korvane::ssh::proto
