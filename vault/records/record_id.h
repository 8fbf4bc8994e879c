#pragma once
// Records name each other by the shared record identifier.
#include "common/record_id.h"

namespace korvane::vault {
using RecordId = korvane::RecordId;
}  // namespace korvane::vault
