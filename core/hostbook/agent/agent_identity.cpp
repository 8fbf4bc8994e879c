/*
 * Builds the three kinds of agent key and routes each signature to the key itself or to the
 * platform signer. Each factory checks its input first and fills exactly the members that sign()
 * later dereferences unchecked for that kind, so a new kind needs both its factory and its branch
 * in sign().
 */
#include "core/hostbook/agent/agent_identity.h"

namespace korvane::core::hostbook {
namespace kl = ::korvane::keys;

// The seconds count only for a timed policy: 29 and 3601 fail, 30 and 3600 pass, and other kinds
// pass with any value.
bool valid_confirm_policy(const vault::records::ConfirmPolicy& p) noexcept {
  return p.kind != vault::records::ConfirmPolicy::Kind::timed || (p.seconds >= 30 && p.seconds <= 3600);
}

Result<std::shared_ptr<AgentIdentity>> AgentIdentity::create(std::shared_ptr<Signer> signer, std::string reference,
                                                             kl::PublicKey key, vault::records::ConfirmPolicy policy) {
  if (!signer || !valid_confirm_policy(policy)) return fail(CodedError::core(ErrorCode::invalid_input));
  // Parsed before `reference` is moved into the identity below.
  auto ref = kl::parse_hardware_ref(reference);
  if (!ref) return fail(CodedError::core(ErrorCode::invalid_input));
  std::shared_ptr<AgentIdentity> id(new AgentIdentity);
  id->kind_ = Kind::hardware;
  id->public_key_ = std::move(key);
  id->reference_ = std::move(reference);
  id->policy_ = policy;
  id->signer_ = std::move(signer);
  id->ref_ = std::move(*ref);
  return id;
}

Result<std::shared_ptr<AgentIdentity>> AgentIdentity::from_private_key(std::shared_ptr<Signer> signer,
                                                                       kl::PrivateKey key) {
  if (!signer || !kl::is_security_key(key.type())) return fail(CodedError::core(ErrorCode::invalid_input));
  std::shared_ptr<AgentIdentity> id(new AgentIdentity);
  id->kind_ = Kind::security_key;
  // Copied out first, because `key` is moved away as a whole two steps later.
  id->public_key_ = key.public_key;
  id->signer_ = std::move(signer);
  id->private_key_ = std::move(key);
  return id;
}

Result<std::shared_ptr<AgentIdentity>> AgentIdentity::software(kl::PrivateKey key, vault::records::ConfirmPolicy policy) {
  if (kl::is_security_key(key.type()) || !valid_confirm_policy(policy))
    return fail(CodedError::core(ErrorCode::invalid_input));
  std::shared_ptr<AgentIdentity> id(new AgentIdentity);
  id->kind_ = Kind::software;
  id->public_key_ = key.public_key;
  id->policy_ = policy;
  id->private_key_ = std::move(key);
  return id;
}

bool AgentIdentity::same_as(std::string_view reference, const kl::PublicKey& key,
                            const vault::records::ConfirmPolicy& policy) const {
  // Only create() sets a reference, so software and security keys match only an empty one.
  return reference_ == reference && public_key_ == key && policy_ == policy;
}

// `hash` matters only to software keys and `target` only to hardware keys; the security-key branch
// passes on neither.
Result<kl::Bytes> AgentIdentity::sign(kl::ByteView data, kl::RsaHash hash, std::string_view target) const {
  switch (kind_) {
    case Kind::hardware:
      return signer_->sign_hardware(*ref_, public_key_, data, HardwareUse{policy_, std::string(target), {}, false});
    case Kind::security_key: return signer_->sign_security_key(*private_key_, data);
    case Kind::software: {
      auto sig = private_key_->sign(data, hash);
      if (!sig) return fail(CodedError::core(ErrorCode::key_unavailable));
      return std::move(*sig);
    }
  }
  return fail(CodedError::internal());
}

}  // namespace korvane::core::hostbook
