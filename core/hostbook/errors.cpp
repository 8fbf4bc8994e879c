#include "core/hostbook/errors.h"

namespace korvane::core::hostbook {

CodedError to_coded(const vault::VaultError& e) {
  if (e.kind != vault::VaultError::Kind::host_trust_changed) return CodedError::from_vault(e);
  CodedError c = CodedError::core(ErrorCode::already_exists)
                     .with_key("core.host_trust_changed")
                     .with_next_action(NextAction::of(NextAction::Kind::retry));
  c.retryable = true;
  return c;
}

}  // namespace korvane::core::hostbook
