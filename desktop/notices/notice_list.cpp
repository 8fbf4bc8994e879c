#include "desktop/notices/notice_list.h"

namespace korvane::desktop::notices {
namespace {
#include "desktop/notices/notices.inc"
}  // namespace

std::string_view text() { return {reinterpret_cast<const char*>(kNotices), kNoticesSize}; }
std::span<const Entry> entries() { return kEntries; }

}  // namespace korvane::desktop::notices
