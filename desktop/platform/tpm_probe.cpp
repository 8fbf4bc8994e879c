#include "desktop/platform/tpm_probe.h"

#include "platform-desktop/tpm/signer.h"

namespace korvane::desktop::platform {

bool tpm_available(const std::optional<std::string>& tcti) {
  return tcti && tpm::availability(*tcti).available;
}

}  // namespace korvane::desktop::platform
