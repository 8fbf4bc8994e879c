#include "core/update/updates.h"

namespace korvane::core::updates {

install::InstallKind current_install() { return install::current_layout(); }

}  // namespace korvane::core::updates
