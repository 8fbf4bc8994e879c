#pragma once
// The SSH layer's only view of the core: questions to the user, host-book
// services, the trust store and the tunnel runtime. The core implements these;
// the SSH layer never calls the host book, the vault or the UI directly.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/secret.h"
#include "common/bytes.h"
#include "keys/known_hosts.h"
#include "keys/public_key.h"
#include "ssh/error.h"

namespace korvane::async {
template <class T>
class Channel;
template <class T>
class Watch;
}  // namespace korvane::async

namespace korvane { class ByteStream; }

namespace korvane::ssh {

namespace proto {
class Channel;
using ByteStream = korvane::ByteStream;
class PendingOpen;
}  // namespace proto

using KeyId = std::array<std::uint8_t, 16>;

// One known-host entry that applies to a host.
struct KnownHostEntry {
  std::vector<std::string> patterns;
  keys::KnownHostMarker marker = keys::KnownHostMarker::none;
  keys::PublicKey key;
  bool operator==(const KnownHostEntry&) const = default;
};

// --- Questions and their answers ---

enum class UnknownHostAnswer : std::uint8_t { Reject, Once, Trust };
enum class ChangedKeyAnswer : std::uint8_t { DontConnect, ThisTime, Accept };

struct KeyboardPrompt {
  std::string text;
  bool echo = false;
};
struct KeyboardRequest {
  std::string host, user, name, instruction;
  std::vector<KeyboardPrompt> prompts;
  // The round of the sign-in (from 1) and how many it may take.
  std::uint8_t round = 0, max_rounds = 0;
};
// How many passwords one sign-in sends, typed or saved.
inline constexpr std::uint8_t kMaxPasswordAttempts = 3;

// --- Signing through the application ---

struct DelegatedSignRequest {
  std::string user, host;
  std::uint16_t port = 22;
  Bytes data;
  bool refuse = false;  // set: refuse at once
  bool interactive = false;
};

class DelegatedSigner {
public:
  virtual ~DelegatedSigner() = default;
  // Blocks the calling thread; never call it from a runtime worker.
  // A refusal is an error (the signer reports a failed signing).
  virtual SshResult<std::optional<SecretString>> sign(const DelegatedSignRequest& request, bool expects_text) = 0;
};

struct SecurityKeySecretQuestion {
  std::string label;
  std::optional<std::string> detail;
  std::int32_t number = 0;
  bool for_sign_in = false;
};
struct SecurityKeyDeviceRequest {
  Bytes data;
  std::optional<std::string> text;
  bool for_sign_in = false;
  bool plug_in = false;  // the notice asks to plug the key in
};

class SecurityKeyBackend {
public:
  virtual ~SecurityKeyBackend() = default;
  // One answer text; anything else is SignCancelled.
  virtual asio::awaitable<SshResult<SecretString>> ask_secret(SecurityKeySecretQuestion q) = 0;
  // No time limit of its own: the caller applies its deadline.
  virtual asio::awaitable<SshResult<Bytes>> device_request(SecurityKeyDeviceRequest r) = 0;
};

// --- ConnectDelegate: questions and host-book services during a connection ---

// Whether a stored key that needs the user's approval may sign this sign-in.
struct KeyApprovalQuestion {
  std::string host_label, user, key_name, fingerprint;
};

// An event the connection hands on to the embedding application unread.
struct ForwardedEvent {
  std::uint64_t kind = 0, first = 0, second = 0, third = 0;
  bool operator==(const ForwardedEvent&) const = default;
};

class ConnectDelegate {
public:
  virtual ~ConnectDelegate() = default;
  virtual std::shared_ptr<DelegatedSigner> delegated_signer() = 0;                                     // 0
  virtual std::shared_ptr<SecurityKeyBackend> security_key_backend() = 0;                              // 1
  // Yes or no; a withdrawn question is a no.
  virtual asio::awaitable<SshResult<bool>> approve_key_use(KeyApprovalQuestion question) = 0;          // 2
  // The host book's key deployments: all of them read again (vault_locked
  // when the vault is locked), written back, and one read again by its id.
  virtual asio::awaitable<Expected<void, CodedError>> refresh_deployments() = 0;                       // 3
  virtual asio::awaitable<Expected<void, CodedError>> save_deployments() = 0;                          // 4
  virtual void forward_event(ForwardedEvent event) = 0;                                                // 5
  virtual void key_invalidated(const KeyId& key_id) = 0;                                               // 6
  virtual asio::awaitable<Expected<void, CodedError>> refresh_deployment(KeyId deployment_id) = 0;     // 7
  virtual asio::awaitable<SshResult<SecretString>> ask_password(std::string host, std::string user,    // 8
                                                                std::uint8_t attempt) = 0;
  // Answers in prompt order.
  virtual asio::awaitable<SshResult<std::vector<SecretString>>> keyboard_interactive(KeyboardRequest request) = 0;  // 9
};

// --- HostKeyStore: trusted host keys and the policy, for the host-key check ---

enum class HostKeyPolicy : std::uint8_t { Ask = 0, Strict = 1 };

class HostKeyStore {
public:
  virtual ~HostKeyStore() = default;
  // `host` is the lookup name ("name", or "[name]:port" off port 22).
  virtual SshResult<std::vector<KnownHostEntry>> known_keys(const std::string& host) = 0;               // 0
  virtual SshResult<HostKeyPolicy> host_key_policy() = 0;                                              // 1
  virtual asio::awaitable<SshResult<UnknownHostAnswer>> confirm_unknown(std::string host,               // 2
                                                                        HostKeyInfo presented) = 0;
  virtual asio::awaitable<SshResult<ChangedKeyAnswer>> confirm_changed(std::string host,                // 3
                                                                       std::vector<HostKeyInfo> previous,
                                                                       HostKeyInfo presented) = 0;
  // Confirms that the stored keys of `host` are replaced.
  virtual asio::awaitable<SshResult<bool>> ask_host(std::string host) = 0;                              // 4
  virtual SshResult<void> record_key(const std::string& host, const keys::PublicKey& key,               // 5
                                     const std::vector<KnownHostEntry>& replaced) = 0;
};

// --- AgentKeySource: the keys an agent offers (forwarded or local agent) ---

struct AgentIdentity {
  Bytes key_blob;
  std::string comment;
  bool operator==(const AgentIdentity&) const = default;
};
// What a signature is for: a sign-in (the user, and the server when the
// session binding names a trusted one), a file signature, or something else.
enum class AgentUseTarget : std::uint8_t { sign_in, file, unknown };
struct AgentUseRequest {
  std::string key_display, key_text, user, host;
  AgentUseTarget target = AgentUseTarget::unknown;
  std::string destination;  // sign-in: the host name the binding's host key is trusted under; "" unknown
};
struct AgentSignRequest {
  Bytes key_blob;
  Bytes data;
  std::uint32_t flags = 0;
  std::string destination;  // as in AgentUseRequest: for a signer that asks the user itself
};

class AgentKeySource {
public:
  virtual ~AgentKeySource() = default;
  // A host-book failure gives an empty list, never an error.
  virtual asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_keys() = 0;                     // 0
  // The host names under which a server host key is trusted.
  virtual asio::awaitable<SshResult<std::vector<std::string>>> trusted_host_names(Bytes host_key) = 0;  // 1
  // Whether a key may be used now; never fails.
  virtual asio::awaitable<SshResult<bool>> approve_use(AgentUseRequest request) = 0;                   // 2
  // The signature made with the stored credential behind a listed key.
  virtual asio::awaitable<SshResult<std::optional<Bytes>>> credential(AgentSignRequest request) = 0;  // 3
  // Certificate identities of the host book.
  virtual asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_extra() = 0;                    // 4
  virtual std::shared_ptr<SecurityKeyBackend> security_key_backend() = 0;                              // 5
};

// --- TunnelTransport: channels and remote forwards for the tunnel runtime ---

// What a tunnel knows of its connection: whether one is ready, and whether
// it is gone for good.
struct LinkStatus {
  bool ready = false;
  bool closed = false;
  bool operator==(const LinkStatus&) const = default;
};

// A direct channel that did not open, as the tunnel tells its client.
enum class OpenError : std::uint8_t { Unreachable, Denied, TimedOut, Disconnected, Failed };
// A remote forward the server did not grant.
enum class ForwardError : std::uint8_t { Denied, Disconnected, Failed };

// A granted remote forward: the server-opened channels arrive on the queue
// until the handle stops it (stop() or its end); its guard then removes the
// forward and cancels it on the server.
class RemoteForwardHandle {
public:
  using Queue = async::Channel<proto::PendingOpen>;
  RemoteForwardHandle() = default;  // no forward
  RemoteForwardHandle(std::shared_ptr<Queue> queue, std::optional<std::uint16_t> bound_port, Cancel stop)
      : queue_(std::move(queue)), bound_port_(bound_port), stop_(std::move(stop)), live_(true) {}
  RemoteForwardHandle(RemoteForwardHandle&& o) noexcept
      : queue_(std::move(o.queue_)), bound_port_(o.bound_port_), stop_(std::move(o.stop_)), live_(std::exchange(o.live_, false)) {}
  RemoteForwardHandle& operator=(RemoteForwardHandle&& o) noexcept {
    if (this == &o) return *this;
    stop();
    queue_ = std::move(o.queue_);
    bound_port_ = o.bound_port_;
    stop_ = std::move(o.stop_);
    live_ = std::exchange(o.live_, false);
    return *this;
  }
  RemoteForwardHandle(const RemoteForwardHandle&) = delete;
  ~RemoteForwardHandle() { stop(); }

  const std::shared_ptr<Queue>& queue() const { return queue_; }
  // TCP: the port the server bound (its choice for port 0).
  std::optional<std::uint16_t> bound_port() const { return bound_port_; }
  void stop() {
    if (live_) stop_.cancel();
  }

private:
  std::shared_ptr<Queue> queue_;
  std::optional<std::uint16_t> bound_port_;
  Cancel stop_;
  bool live_ = false;
};

class TunnelTransport {
public:
  virtual ~TunnelTransport() = default;
  virtual asio::awaitable<Expected<std::unique_ptr<proto::ByteStream>, OpenError>> open_tcpip(std::string host,  // 0
                                                                                             std::uint16_t port) = 0;
  // A cell kept in step with the tunnel's connection while the caller holds it.
  virtual std::shared_ptr<async::Watch<LinkStatus>> connection_state() = 0;                          // 1
  virtual asio::awaitable<Expected<RemoteForwardHandle, ForwardError>> request_tcpip_forward(        // 2
      std::string address, std::uint16_t port) = 0;
  virtual asio::awaitable<Expected<std::unique_ptr<proto::ByteStream>, OpenError>> open_streamlocal(  // 3
      std::string path) = 0;
  virtual asio::awaitable<Expected<RemoteForwardHandle, ForwardError>> request_streamlocal_forward(   // 4
      std::string path) = 0;
};

}  // namespace korvane::ssh
