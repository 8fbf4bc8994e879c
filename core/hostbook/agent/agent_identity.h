#pragma once
// A key the agent can sign with: a software key it holds itself, a key held
// by this computer's hardware, or a FIDO security key. The last two sign
// through the platform's signer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/coded_error.h"
#include "keys/private_key.h"
#include "keys/security_key.h"
#include "vault/records/confirm_policy.h"

namespace korvane::core::hostbook {

// One use of a hardware key, as the user's question shows it.
struct HardwareUse {
  vault::records::ConfirmPolicy policy;  // the vault's for the key: how often a use is confirmed
  std::string target;    // the sign-in it is for ("user@host:port"); empty: not known
  std::string key_name;  // as the vault names the key; empty: not known
  // The caller asked the user for this very use: a key without PIN asks nothing more.
  bool confirmed = false;
};

// The platform's signer back end (TPM-bound keys and FIDO devices).
class Signer {
public:
  virtual ~Signer() = default;
  // Signs with the key that the hardware store holds under the reference,
  // confirmed as the use's policy asks.
  virtual Result<::korvane::keys::Bytes> sign_hardware(const ::korvane::keys::HardwareRef& ref,
                                                       const ::korvane::keys::PublicKey& key,
                                                       ::korvane::keys::ByteView data, const HardwareUse& use) = 0;
  // Has the security key sign (touch or PIN as its flags ask).
  virtual Result<::korvane::keys::Bytes> sign_security_key(const ::korvane::keys::PrivateKey& key,
                                                           ::korvane::keys::ByteView data) = 0;
};

// Timed confirmation lasts 30 to 3600 seconds.
bool valid_confirm_policy(const vault::records::ConfirmPolicy& p) noexcept;

class AgentIdentity {
public:
  enum class Kind : std::uint8_t { software, hardware, security_key };

  // A hardware key: the reference must have the "<back end>:<id>" form and
  // a timed policy 30 to 3600 seconds.
  static Result<std::shared_ptr<AgentIdentity>> create(std::shared_ptr<Signer> signer, std::string reference,
                                                       ::korvane::keys::PublicKey key, vault::records::ConfirmPolicy policy);
  // A security key's private-key form (public key, flags and key handle).
  static Result<std::shared_ptr<AgentIdentity>> from_private_key(std::shared_ptr<Signer> signer,
                                                                 ::korvane::keys::PrivateKey key);
  // A software key the agent signs with itself.
  static Result<std::shared_ptr<AgentIdentity>> software(::korvane::keys::PrivateKey key, vault::records::ConfirmPolicy policy);

  // Same public key, reference and policy (seconds only for timed).
  bool same_as(std::string_view reference, const ::korvane::keys::PublicKey& key,
               const vault::records::ConfirmPolicy& policy) const;

  Kind kind() const noexcept { return kind_; }
  const ::korvane::keys::PublicKey& public_key() const noexcept { return public_key_; }
  const std::string& reference() const noexcept { return reference_; }
  const vault::records::ConfirmPolicy& confirm_policy() const noexcept { return policy_; }
  // The SSH signature blob; `target` as for the signer, passed on to it.
  Result<::korvane::keys::Bytes> sign(::korvane::keys::ByteView data,
                                      ::korvane::keys::RsaHash hash = ::korvane::keys::RsaHash::sha512,
                                      std::string_view target = {}) const;

private:
  AgentIdentity() = default;
  Kind kind_ = Kind::software;
  ::korvane::keys::PublicKey public_key_;
  std::string reference_;
  vault::records::ConfirmPolicy policy_;
  std::shared_ptr<Signer> signer_;
  std::optional<::korvane::keys::HardwareRef> ref_;
  std::optional<::korvane::keys::PrivateKey> private_key_;  // software and security keys
};

}  // namespace korvane::core::hostbook
