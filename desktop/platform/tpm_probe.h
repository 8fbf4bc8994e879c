#pragma once
// Whether keys can be made in the TPM here: it answers over the TCTI and its
// owner has no password (the TPM's own availability record). Blocking (a TCTI
// may connect over the network): never on the UI thread or a core worker.
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::desktop::platform {

// `tcti`: as tcti_from_env() gives it; none answers false.
bool tpm_available(const std::optional<std::string>& tcti);
// Why not, as the probe tells it: 0 ready, 1 absent, 2 no permission, 3 owned by
// another, 4 unavailable (also for no TCTI).
std::uint8_t tpm_status(const std::optional<std::string>& tcti);

}  // namespace korvane::desktop::platform
