#pragma once
// Whether a TPM can be used here: a context opened over the TCTI and closed
// again. Blocking (a TCTI may connect over the network): never on the UI thread
// or a core worker.
#include <optional>
#include <string>

namespace korvane::desktop::platform {

// `tcti`: as tcti_from_env() gives it; none answers false.
bool tpm_available(const std::optional<std::string>& tcti);

}  // namespace korvane::desktop::platform
