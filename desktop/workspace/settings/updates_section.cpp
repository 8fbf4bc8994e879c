#include "desktop/workspace/settings/updates_section.h"

#include <ctime>

#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string replaced(std::string text, std::string_view mark, const std::string& value) {
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
  return text;
}

struct Key {
  InstallKind kind;
  const char* title;
  const char* body;
};
constexpr Key kNotices[] = {
    {InstallKind::Flatpak, "settings.general.updates_flatpak_title", "settings.general.updates_flatpak_body"},
    {InstallKind::SystemPackage, "settings.general.updates_linux_title", "settings.general.updates_linux_body"},
    {InstallKind::Unmanaged, "settings.general.updates_unmanaged_title", "settings.general.updates_unmanaged_body"},
};
const Key* notice_of(InstallKind k) {
  for (const auto& n : kNotices)
    if (n.kind == k) return &n;
  return nullptr;
}

}  // namespace

PlatformFacts platform_facts() { return core::updates::install::platform_facts(); }

InstallKind install_kind_of(const PlatformFacts& f) {
  namespace in = core::updates::install;
  auto kind = in::detect_layout(f);
  if (std::holds_alternative<in::Windows>(kind)) return InstallKind::Windows;
  if (std::holds_alternative<in::AppImage>(kind)) return InstallKind::AppImage;
  if (std::holds_alternative<in::Script>(kind)) return InstallKind::Versioned;
  if (std::holds_alternative<in::Flatpak>(kind)) return InstallKind::Flatpak;
  if (std::holds_alternative<in::SystemPackage>(kind)) return InstallKind::SystemPackage;
  if (std::holds_alternative<in::Other>(kind)) return InstallKind::Unmanaged;
  return InstallKind::Other;
}

std::string last_check_text(i18n::Language lang, std::int64_t now_ms, std::optional<std::int64_t> last) {
  if (!last) return i18n::tr(lang, "settings.general.not_checked");
  auto utc = [](std::int64_t ms) {
    const std::time_t s = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm t{};
    ::gmtime_r(&s, &t);
    return t;
  };
  const std::tm then = utc(*last), now = utc(now_ms);
  const std::string time = two(then.tm_hour) + ":" + two(then.tm_min) + " UTC";
  if (then.tm_year == now.tm_year && then.tm_yday == now.tm_yday)
    return replaced(i18n::tr(lang, "settings.general.last_checked"), "{time}", time);
  const std::string date = std::to_string(then.tm_year + 1900) + "-" + two(then.tm_mon + 1) + "-" + two(then.tm_mday);
  return replaced(replaced(i18n::tr(lang, "settings.general.last_checked_on"), "{date}", date), "{time}", time);
}

std::string_view failure_key(std::uint8_t kind) {
  static constexpr std::string_view kRows[] = {
      "settings.general.update_failed_network", "settings.general.update_failed_network",
      "settings.general.update_failed_network", "settings.general.update_failed",
      "settings.general.update_failed_network", "settings.general.update_failed_file",
      "settings.general.update_failed_file",    "settings.general.update_failed_file"};
  // Kinds below 10 (and any past the table) read as the file's failure.
  if (kind < 10 || kind > 17) return kRows[6];
  return kRows[kind - 10];
}

UpdatesSection::UpdatesSection(WindowBase& window, InstallKind kind, QObject* parent)
    : QObject(parent), window_(window), kind_(kind) {
  connect(&window_.events(), &WindowEvents::changed, this, &UpdatesSection::changed);
}

// Without a checker's status the controls' kinds show nothing, title included.
bool UpdatesSection::shown() const { return notice_of(kind_) != nullptr; }

QString UpdatesSection::title() const {
  return QString::fromStdString(i18n::tr(window_.language(), "settings.general.updates_title"));
}
QString UpdatesSection::notice_id() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromLatin1(n->title) : QString();
}
QString UpdatesSection::notice_title() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromStdString(i18n::tr(window_.language(), n->title)) : QString();
}
QString UpdatesSection::notice_body() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromStdString(i18n::tr(window_.language(), n->body)) : QString();
}

}  // namespace korvane::desktop::workspace::settings
