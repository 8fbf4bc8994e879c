#include "core/session/banner.h"

#include "common/display_safe.h"
#include "common/text.h"

namespace korvane::core::session {
namespace {

constexpr std::string_view kTexts[3][2] = {
    {"── Connection restored, new shell ──", "── Verbindung wiederhergestellt, neue Shell ──"},
    {"── Connection restored, new shell · requested directory: {cwd} ──",
     "── Verbindung wiederhergestellt, neue Shell · angefordertes Verzeichnis: {cwd} ──"},
    {"── Connection restored, new shell · directory could not be set ──",
     "── Verbindung wiederhergestellt, neue Shell · Verzeichnis konnte nicht gesetzt werden ──"},
};

// The line goes right under where the shell left its cursor: the margins'
// reset homes the cursor, so it is saved around it; what a program drew below
// is cleared, and no blank rows stand between the last output and the line.
constexpr std::string_view kReset =
    "\x18\x1b\\\x1b[?2026l\x1b[?1049l\x1b[?47l\x1b[!p\x1b" "7"
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1004l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l"
    "\x1b[?2004l\x1b[=0u"
    "\x1b[r\x1b" "8\x1b[0m\x1b]8;;\x1b\\\r\n\x1b[J";

// Control and direction-changing characters reach the terminal only as U+FFFD.
std::string clean(std::string_view dir) {
  const std::string valid = text::to_valid_utf8(dir);
  std::string out;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    auto c = text::decode_utf8(valid, pos);
    if (!c) break;
    text::append_utf8(out, is_display_unsafe(*c) ? char32_t(0xFFFD) : *c);
  }
  return out;
}

}  // namespace

std::string recovery_banner(BannerKind kind, std::optional<std::string_view> directory, bool german) {
  std::string line(kTexts[std::size_t(kind) % 3][german ? 1 : 0]);
  if (kind == BannerKind::RequestedDirectory) {
    const std::string dir = clean(directory.value_or(""));
    for (std::size_t at = line.find("{cwd}"); at != std::string::npos; at = line.find("{cwd}", at + dir.size()))
      line.replace(at, 5, dir);
  }
  std::string out(kReset);
  out += line;
  out += "\r\n";
  return out;
}

}  // namespace korvane::core::session
