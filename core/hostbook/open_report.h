#pragma once
// What the open of the vault found and repaired (a fallback to the previous
// state, entries set aside or missing, a damaged recovery header), for the
// user to be told after the unlock.
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

using OpenReport = vault::storage::OpenReport;

}  // namespace korvane::core::hostbook
