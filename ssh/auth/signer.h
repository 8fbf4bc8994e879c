#pragma once
// One public-key attempt's signer: checks that the data is exactly the request
// it was made for, then gets the signature from wherever the key lives.
#include <cstddef>  // before asio

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "common/async/mutex.h"
#include "common/async/watch.h"
#include "keys/certificate.h"
#include "keys/private_key.h"
#include "ssh/agent/local_agent.h"
#include "ssh/error.h"
#include "ssh/hooks.h"

namespace korvane::ssh::auth {

struct SecurityKeyRecord;

// 2 marks the stretches where a person is awaited (PIN, touch, approval);
// the sign-in's 30 s limit pauses only then.
enum class SignerPhase : std::uint8_t { idle = 0, signing = 1, waiting_for_user = 2 };
using SignerPhaseCell = async::Watch<SignerPhase>;

// Sets waiting_for_user for a scope and restores signing after it.
class UserWait {
public:
  explicit UserWait(SignerPhaseCell* cell) : cell_(cell) {
    if (cell_) cell_->set(SignerPhase::waiting_for_user);
  }
  ~UserWait() {
    if (cell_) cell_->set(SignerPhase::signing);
  }
  UserWait(const UserWait&) = delete;
  UserWait& operator=(const UserWait&) = delete;

private:
  SignerPhaseCell* cell_;
};

// A stored key whose every use the user allows, with a remembered approval.
struct GuardedKey {
  std::string name;
  std::shared_ptr<const keys::PrivateKey> key;
  std::uint32_t approval_validity_s = 0;
  async::AsyncMutex permit;  // one question about this key at a time
  std::mutex m;              // guards last_approval
  std::optional<std::chrono::steady_clock::time_point> last_approval;
  bool approval_fresh();
  void record_approval();
};

struct InMemoryKey {
  std::shared_ptr<const keys::PrivateKey> key;
};
struct Guarded {
  std::shared_ptr<GuardedKey> record;
};
struct AgentKey {
  Bytes key_blob;  // as the agent listed it
};
struct SecurityKey {
  std::shared_ptr<SecurityKeyRecord> record;
};
// A key this computer's hardware holds (a TPM): the core's key store signs;
// the SSH signature blob, or SignFailed.
struct HardwareKey {
  std::string reference;  // "<back end>:<id>"
  std::function<asio::awaitable<SshResult<Bytes>>(Bytes data, keys::RsaHash hash)> sign;
  std::shared_ptr<GuardedKey> guard;  // set: asked for as a guarded key is (its key stays empty)
};
// A key the embedding application signs with (DelegatedSigner), one signing
// of it at a time, with a remembered approval.
struct DelegatedKeyRecord {
  enum class Approval : std::uint32_t { every_time = 0, when_stale = 1, never = 2 };
  Approval policy = Approval::every_time;
  std::uint32_t validity_s = 0;
  async::AsyncMutex lock;  // held for a whole signing
  std::optional<std::chrono::steady_clock::time_point> last_approval;  // under `lock`
};
struct DelegatedKey {
  std::shared_ptr<DelegatedKeyRecord> record;
};
using SignerCredential = std::variant<InMemoryKey, Guarded, AgentKey, SecurityKey, HardwareKey, DelegatedKey>;

inline constexpr std::size_t kMaxDelegatedData = 65536;

// The signature blob the application makes over `request.data`: data over
// 64 KiB is UnexpectedSignRequest, a needed approval without a person is
// NeedsUser, no signature is SignFailed, the application's errors pass as
// they are. The application's signer runs on the blocking pool.
asio::awaitable<SshResult<Bytes>> delegated_sign(std::shared_ptr<DelegatedKeyRecord> record,
                                                 std::shared_ptr<DelegatedSigner> signer,
                                                 DelegatedSignRequest request);

// What a signer may ask of the person at the screen.
struct SignerUser {
  std::function<asio::awaitable<SshResult<bool>>(KeyApprovalQuestion)> approve_key_use;
  std::shared_ptr<SecurityKeyBackend> security_keys;
  std::shared_ptr<DelegatedSigner> delegated;  // signs delegated keys
};

struct SignerParams {
  keys::PublicKey public_key;
  std::optional<keys::Certificate> certificate;
  Bytes offered_blob;     // key or certificate blob sent in the request
  std::string algorithm;  // signature algorithm named in the request
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  Bytes session_id;
  Bytes host_key;  // non-empty: the hostbound form
  std::optional<agent::SessionBinding> binding;
  std::optional<std::string> agent_socket;  // overrides SSH_AUTH_SOCK
  bool non_interactive = false;
};

keys::RsaHash rsa_hash_of(std::string_view algorithm);
std::uint32_t agent_flags(const keys::PublicKey& key, std::string_view algorithm);

class Signer {
public:
  Signer(SignerParams p, SignerCredential c, SignerUser u, std::shared_ptr<SignerPhaseCell> phase)
      : p_(std::move(p)), cred_(std::move(c)), user_(std::move(u)), phase_(std::move(phase)) {}

  // The signature blob over `data`, after checking that `offered_blob` and
  // `algorithm` are the signer's own and that `data` is exactly its request.
  asio::awaitable<SshResult<Bytes>> sign(ByteView offered_blob, std::string_view algorithm, ByteView data);

  const std::shared_ptr<SignerPhaseCell>& phase() const { return phase_; }

private:
  asio::awaitable<SshResult<Bytes>> sign_guarded(GuardedKey& g, ByteView data, const HardwareKey* held = nullptr);
  asio::awaitable<SshResult<Bytes>> sign_approved(GuardedKey& g, ByteView data, const HardwareKey* held);
  asio::awaitable<SshResult<Bytes>> sign_held(const HardwareKey& held, ByteView data);
  SshResult<void> check(ByteView offered_blob, std::string_view algorithm, ByteView data) const;

  SignerParams p_;
  SignerCredential cred_;
  SignerUser user_;
  std::shared_ptr<SignerPhaseCell> phase_;
};

}  // namespace korvane::ssh::auth
