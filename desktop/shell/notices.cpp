#include "desktop/shell/notices.h"

namespace korvane::desktop::shell {
namespace {
#include "desktop/notices/notices.inc"
}  // namespace

std::string_view notices_text() { return {reinterpret_cast<const char*>(kNotices), kNoticesSize}; }

}  // namespace korvane::desktop::shell
