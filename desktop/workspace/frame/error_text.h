#pragma once
// A core error as the one line of text a notice, banner or dialog shows.
#include <optional>
#include <string>
#include <string_view>

#include "common/coded_error.h"
#include "desktop/i18n/local_text.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {

// The text key of a failed connection's detail line, by its error code.
std::string_view connection_detail_key(ErrorCode code);

// The words of an error whose key says more than its code (a security key
// that is not plugged in, a TPM that cannot be reached); none for the others.
std::optional<std::string> keyed_error_text(i18n::Language lang, const CodedError& e);

// `host_action`: the error of a host save or edit, where invalid input means the
// host's own fields; elsewhere it gets the generic text.
std::string error_text(i18n::Language lang, const CodedError& e, bool host_action = false);
// The same kept unmade, for a line that stays on the screen across a switch of the language.
i18n::LocalText error_notice(CodedError e, bool host_action = false);

}  // namespace korvane::desktop::workspace
