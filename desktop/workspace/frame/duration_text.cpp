#include "desktop/workspace/frame/duration_text.h"

#include <limits>

#include "core/tunnel/form.h"

namespace korvane::desktop::workspace {

std::string duration_text(i18n::Language l, std::int64_t started_at_ms, std::int64_t now_ms) {
  // Signed difference without overflow: a start far in the future is "under a minute".
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_ms, started_at_ms, &elapsed))
    elapsed = now_ms < started_at_ms ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  const auto d = core::tunnel::form::duration_of(elapsed);
  auto text = i18n::tr(l, d.key);
  if (d.count) i18n::replace_all(text, "{count}", std::to_string(*d.count));
  return text;
}

}  // namespace korvane::desktop::workspace
