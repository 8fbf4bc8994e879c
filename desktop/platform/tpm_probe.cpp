#include "desktop/platform/tpm_probe.h"

#include <tss2/tss2_esys.h>
#include <tss2/tss2_tctildr.h>

namespace korvane::desktop::platform {

bool tpm_available(const std::optional<std::string>& tcti) {
  if (!tcti) return false;
  TSS2_TCTI_CONTEXT* channel = nullptr;
  if (Tss2_TctiLdr_Initialize(tcti->c_str(), &channel) != TSS2_RC_SUCCESS || !channel) return false;
  ESYS_CONTEXT* context = nullptr;
  const bool opened = Esys_Initialize(&context, channel, nullptr) == TSS2_RC_SUCCESS && context;
  if (context) Esys_Finalize(&context);
  Tss2_TctiLdr_Finalize(&channel);
  return opened;
}

}  // namespace korvane::desktop::platform
