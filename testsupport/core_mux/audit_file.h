#pragma once
// The approval audit kept in the clear at a path of the test's own, so a test
// reads back what the manager wrote without a vault.
#include <filesystem>

#include "core/mux/approval_audit.h"

namespace korvane::testsupport {

core::multiplexer::approval::AuditFile plain_audit_file(std::filesystem::path path);

}  // namespace korvane::testsupport
