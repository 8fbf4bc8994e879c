#pragma once
// User authentication messages (RFC 4252, RFC 4256, OpenSSH's
// publickey-hostbound-v00@openssh.com), run over the transport before the
// connection layer starts. Each call sends one request and reads until the
// server's verdict; banners are passed to the banner callback as they come.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/secret.h"
#include "keys/private_key.h"
#include "ssh/proto/transport.h"

namespace korvane::ssh::proto {

struct AuthResult {
  bool success = false;
  std::vector<std::string> methods;  // methods that can continue (on failure)
  bool partial_success = false;
  bool pk_ok = false;                // publickey query: the server would accept this key
  bool change_requested = false;     // password: the server asked for a new password and none was given
};

struct KbdPrompt {
  std::string text;
  bool echo = false;
};
struct KbdRequest {
  std::string name, instruction;
  std::vector<KbdPrompt> prompts;
};

// Produces the signature blob (string alg, string sig) over `data`. May take
// minutes (an agent, a security key, a person).
using Signer = std::function<asio::awaitable<Expected<Bytes>>(ByteView data)>;
// Answers one keyboard-interactive round; nullopt gives up.
using KbdResponder = std::function<asio::awaitable<std::optional<std::vector<SecretString>>>(const KbdRequest&)>;
// Gives a new password for a change request; nullopt declines.
using PasswordChanger = std::function<asio::awaitable<std::optional<SecretString>>(std::string_view prompt)>;

class Authenticator {
public:
  explicit Authenticator(Transport& t, std::string service = "ssh-connection") : t_(t), service_(std::move(service)) {}

  // SERVICE_REQUEST "ssh-userauth"; call once before the methods.
  asio::awaitable<Expected<void>> request_service();

  asio::awaitable<Expected<AuthResult>> none(std::string_view user);
  asio::awaitable<Expected<AuthResult>> password(std::string_view user, const SecretString& password,
                                                 PasswordChanger changer = {});
  // Asks whether the key would be accepted, without a signature.
  asio::awaitable<Expected<AuthResult>> publickey_query(std::string_view user, std::string_view algorithm,
                                                        ByteView key_blob);
  // Signed request. With `hostbound` (the server announced
  // publickey-hostbound@openssh.com) the method binds the server's host key.
  asio::awaitable<Expected<AuthResult>> publickey(std::string_view user, std::string_view algorithm, ByteView key_blob,
                                                  const Signer& signer, bool hostbound = false);
  asio::awaitable<Expected<AuthResult>> keyboard_interactive(std::string_view user, const KbdResponder& responder,
                                                             std::string_view submethods = "");

  std::function<void(std::string_view message, std::string_view language)> on_banner;

  // The data a publickey signature covers (RFC 4252 §7, hostbound form when
  // host_key is given).
  static Bytes publickey_sign_data(ByteView session_id, std::string_view user, std::string_view service,
                                   std::string_view algorithm, ByteView key_blob, ByteView host_key = {});

private:
  enum class Method { None, Password, PublicKey, Kbd };
  asio::awaitable<Expected<AuthResult>> verdict(Method m, ByteView* method_specific = nullptr);
  Transport& t_;
  std::string service_;
};

// Which RSA signature algorithm to use with this server (RFC 8332 via
// server-sig-algs): "rsa-sha2-512", "rsa-sha2-256", or "ssh-rsa".
std::string best_rsa_algorithm(const ServerExtensions& ext);

// Signing in with a private key of the keys library: the algorithm to name
// for it with this server (RSA by server-sig-algs, the others their type) and
// the signature blob over `data` for that algorithm.
std::string publickey_algorithm(const keys::PublicKey& key, const ServerExtensions& ext);
Expected<Bytes> sign_for_publickey(const keys::PrivateKey& key, std::string_view algorithm, ByteView data);

}  // namespace korvane::ssh::proto
