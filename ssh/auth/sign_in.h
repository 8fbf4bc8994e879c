#pragma once
// The user-authentication phase of one connection: none first, then the
// host's method order over what the server still allows, with attempt limits,
// partial success, banners and the user asked only through SignInUser.
#include <cstddef>  // before asio

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ssh/auth/password_prompt.h"
#include "common/secret.h"
#include "keys/certificate.h"
#include "ssh/auth/signer.h"
#include "ssh/error.h"
#include "ssh/proto/auth.h"

namespace korvane::ssh::auth {

enum class Method : std::uint8_t { none = 0, password = 1, keyboard_interactive = 2, publickey = 3 };
std::string_view method_kind(Method m) noexcept;

// One key of the host: its public half (or certificate) and where it signs.
struct HostCredential {
  keys::PublicKey key;
  std::optional<keys::Certificate> certificate;
  SignerCredential source;
  std::optional<KeyId> key_id;  // reported when the key proves invalidated
  // Asked about first, signed only once the server would take it: a key the
  // host does not name asks nothing of the user for a server that refuses it.
  bool query_first = false;
};

struct AuthParams {
  std::vector<Method> auth_order;
  std::optional<SecretString> password;
  bool keep_secrets = false;
  std::vector<HostCredential> credentials;
};

// The person at the screen, as the sign-in reaches them (the core's delegate
// fills these in).
struct SignInUser {
  std::function<asio::awaitable<SshResult<SecretString>>(std::string host, std::string user, std::uint8_t attempt)>
      ask_password;
  std::function<asio::awaitable<SshResult<std::vector<SecretString>>>(KeyboardRequest)> keyboard_interactive;
  SignerUser signer;
  std::function<void(const KeyId&)> key_invalidated;
  std::function<void(std::string_view banner)> banner;  // raw server text
};

struct SignInTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  proto::Transport* transport = nullptr;  // after the handshake
  bool key_only = false;
  bool use_agent = true;
  std::optional<std::string> agent_socket;  // overrides SSH_AUTH_SOCK
  bool forwarding = false;                  // agent forwarding is on for this host
  // The one agent key to offer (the user picked it among the agent's); none: all of them.
  std::optional<Bytes> agent_key;
};

struct PublicKeyOutcome {
  Bytes offered_blob;
  std::string algorithm;
  bool from_agent = false;
  std::optional<KeyId> key_id;  // the host's own key that signed in
};

struct AuthOutcome {
  std::optional<PublicKeyOutcome> public_key;
  std::optional<SecretString> password;
  std::optional<std::vector<SecretString>> kbi_answers;
};

struct AuthProgress {
  std::vector<std::string> server_methods;
  bool needs_user = false;
  bool signer_not_interactive = false;
  bool security_key_missing = false;
  std::string unavailable_device;  // a key's device that could not be reached
  bool other_key_chosen = false;
  bool partial_success = false;
  bool kbi_password_used = false;
  std::uint8_t attempts = 0;
  std::uint8_t password_attempts = 0;
  std::uint8_t kbi_rounds = 0;
  std::vector<Method> done;
  std::vector<Method> tried;
  bool server_allows(Method m) const;
};

struct SignInLimits {
  std::chrono::milliseconds request{30000};
  std::chrono::milliseconds signer_busy{30000};  // signer time not spent waiting for a person
  std::chrono::milliseconds signer_total{300000};
};

// The sign-in's view of the core's delegate.
SignInUser delegate_user(std::shared_ptr<ConnectDelegate> delegate);

// The keys to offer: the host's, then the agent's, without repeating a blob.
struct Candidate {
  keys::PublicKey key;
  std::optional<keys::Certificate> certificate;
  Bytes blob;
  SignerCredential source;
  std::optional<KeyId> key_id;
  bool query_first = false;
};
std::vector<Candidate> identity_candidates(const std::vector<HostCredential>& host,
                                           const std::vector<proto::agent::Identity>& agent);

// The signature algorithm to name for a key or certificate with this server.
std::string signature_algorithm(const keys::PublicKey& key, bool certificate, const proto::ServerExtensions& ext);

asio::awaitable<SshResult<AuthOutcome>> run(AuthParams params, const SignInTarget& target, const SignInUser& user,
                                            bool non_interactive, SignInLimits limits = {});

}  // namespace korvane::ssh::auth
