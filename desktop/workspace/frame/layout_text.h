#pragma once
// Text conversions the pages share with the view: shown names pass through
// display_safe, ids are read back from the view's strings.
#include <QString>

#include <optional>
#include <string_view>

#include "common/display_safe.h"
#include "common/record_id.h"

namespace korvane::desktop::workspace::layout_text {
inline QString safe(std::string_view s) { return QString::fromStdString(display_safe(s)); }
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::optional<RecordId> parse_id(const QString& s) { return RecordId::parse(s.toStdString()); }
}  // namespace korvane::desktop::workspace::layout_text
