#pragma once
// The security page's calls over the host book, through the bridge.
#include "desktop/workspace/security/security_page.h"

namespace korvane::desktop::workspace {
class HostBookBackend;
}

namespace korvane::desktop::workspace::security {

// The backend must outlive the calls' owner.
SecurityCalls core_security_calls(HostBookBackend& book);

}  // namespace korvane::desktop::workspace::security
