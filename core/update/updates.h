#pragma once
// The update checker as the window reaches it: how this copy is installed,
// and the checker prepared at start.
#include "update/install.h"
#include "update/startup.h"

namespace korvane::core::updates {

using update::UpdateContext;
namespace install = update::install;

// How the running copy was installed.
install::InstallKind current_install();

}  // namespace korvane::core::updates
