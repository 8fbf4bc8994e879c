#include "core/hostbook/errors.h"

namespace korvane::core::hostbook {

CodedError to_coded(const vault::VaultError& e) { return CodedError::from_vault(e); }

}  // namespace korvane::core::hostbook
