#pragma once
// A core error as the one line of text a notice, banner or dialog shows.
#include <string>

#include "common/coded_error.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {

// `host_action`: the error of a host save or edit, where invalid input means the
// host's own fields; elsewhere it gets the generic text.
std::string error_text(i18n::Language lang, const CodedError& e, bool host_action = false);

}  // namespace korvane::desktop::workspace
