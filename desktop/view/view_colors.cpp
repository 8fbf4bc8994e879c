/*
 * Turns a theme's colour strings into the integers a view paints with, gathering failures in one
 * flag, so a bad theme gives valid = false and not an early return.
 */
#include "desktop/view/view_colors.h"

#include <QColor>
#include <QVariantList>

namespace korvane::desktop::view {
namespace {
// A missing key or an unreadable colour gives nullopt. The mask drops the alpha byte: "#112233"
// becomes 0x112233.
std::optional<uint32_t> rgb(const QVariant& v) {
  const QColor c(v.toString());
  if (!c.isValid()) return std::nullopt;
  return uint32_t(c.rgb() & 0xFFFFFF);
}
}  // namespace

ViewColors ViewColors::from_theme(const QVariantMap& roles, const QVariantMap& terminal, bool dark) {
  ViewColors c;
  bool ok = true;
  auto take = [&](const QVariantMap& m, const char* key, uint32_t& out) {
    if (auto v = rgb(m.value(QLatin1String(key)))) out = *v;
    else ok = false;
  };
  take(terminal, "foreground", c.foreground);
  take(terminal, "background", c.background);
  take(terminal, "cursor", c.cursor);
  take(terminal, "selection", c.selection);
  take(terminal, "selection_text", c.selection_text);
  take(terminal, "search_match", c.match);
  take(terminal, "search_match_text", c.match_text);
  take(roles, "active", c.current_match);
  take(roles, "raised", c.overlay);
  take(roles, "text", c.overlay_text);
  if (!dark) {
    uint32_t border = 0;
    take(roles, "text", border);
    c.current_match_border = border;
  }
  for (const auto& p : terminal.value(QStringLiteral("palette")).toList()) {
    if (auto v = rgb(p)) c.palette.push_back(*v);
  }
  // Palette entries that fail to parse were left out above, so 16 entries with one bad leave 15
  // and valid is false.
  c.valid = ok && c.palette.size() == 16;
  return c;
}

}  // namespace korvane::desktop::view
