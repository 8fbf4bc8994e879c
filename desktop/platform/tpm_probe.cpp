/*
 * Answers both TPM questions through the tpm library, and takes a missing TCTI as unavailable
 * without calling the library.
 */
#include "desktop/platform/tpm_probe.h"

#include "platform-desktop/tpm/signer.h"

namespace korvane::desktop::platform {

bool tpm_available(const std::optional<std::string>& tcti) { return tcti && tpm::availability(*tcti).available; }

std::uint8_t tpm_status(const std::optional<std::string>& tcti) {
  return static_cast<std::uint8_t>(tcti ? tpm::probe(*tcti) : tpm::ProbeStatus::unavailable);
}

}  // namespace korvane::desktop::platform
