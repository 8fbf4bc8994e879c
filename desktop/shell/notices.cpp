/*
 * Returns what the notices module gives; no text is assembled here.
 */
#include "desktop/shell/notices.h"

#include "desktop/notices/notice_list.h"

namespace korvane::desktop::shell {

std::string_view notices_text() { return notices::text(); }

}  // namespace korvane::desktop::shell
