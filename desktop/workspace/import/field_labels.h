#pragma once
// A changed field as the review names it: by its label in the interface
// language ("Port", "Umgebungsvariable · LANG"), the stored path only for a
// field without one.
#include <string>
#include <string_view>

#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::imports {

std::string field_label(i18n::Language lang, std::string_view path);

}  // namespace korvane::desktop::workspace::imports
