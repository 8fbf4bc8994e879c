#pragma once
// Constant-time helpers.
#include "common/crypto/error.h"

namespace korvane::crypto {

// False at once when the lengths differ; otherwise compares every byte
// without an early exit.
bool ct_eq(ByteView a, ByteView b) noexcept;

}  // namespace korvane::crypto
