#include "desktop/workspace/settings/updates_section.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kInstallJsonLimit = 65536;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

bool under_usr(const fs::path& p) {
  auto it = p.begin();
  return it != p.end() && *it == "/" && ++it != p.end() && *it == "usr";
}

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

PlatformFacts platform_facts() {
  PlatformFacts f;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) f.current_exe = exe;
  f.appimage = env("APPIMAGE");
  f.flatpak_id = env("FLATPAK_ID");
  return f;
}

bool is_version_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.find('+') != std::string_view::npos) return false;
  const auto dash = name.find('-');
  const std::string_view core = name.substr(0, dash);
  int parts = 0;
  for (std::size_t i = 0; i <= core.size();) {
    const auto dot = std::min(core.find('.', i), core.size());
    const auto part = core.substr(i, dot - i);
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    i = dot + 1;
    if (dot == core.size()) break;
  }
  if (parts != 3) return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view pre = name.substr(dash + 1);
  if (pre.empty()) return false;
  for (std::size_t i = 0; i <= pre.size();) {
    const auto dot = std::min(pre.find('.', i), pre.size());
    const auto id = pre.substr(i, dot - i);
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    i = dot + 1;
    if (dot == pre.size()) break;
  }
  return true;
}

bool is_versioned_layout(const fs::path& exe) {
  if (exe.filename() != "korvane-desktop") return false;
  const fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") return false;
  const fs::path version = bin.parent_path();
  if (!is_version_name(version.filename().string())) return false;
  const fs::path versions = version.parent_path();
  if (versions.filename() != "versions") return false;
  const fs::path json = versions.parent_path() / "install.json";
  // The entry itself: a link is not followed.
  struct stat st {};
  if (::lstat(json.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > kInstallJsonLimit)
    return false;
  std::ifstream in(json, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto v = nlohmann::json::parse(text, nullptr, false);
  return !v.is_discarded() && v.is_object() && v.contains("kind") && v["kind"] == "script";
}

InstallKind detect_layout(const PlatformFacts& f) {
  if (f.os != "linux") return f.os == "windows" ? InstallKind::Windows : InstallKind::Other;
  if (f.current_exe && is_versioned_layout(*f.current_exe)) return InstallKind::Versioned;
  if (f.flatpak_id && !f.flatpak_id->empty()) return InstallKind::Flatpak;
  if (f.appimage && f.appimage->starts_with("/") && fs::path(*f.appimage).has_filename()) return InstallKind::AppImage;
  if (f.current_exe && under_usr(*f.current_exe)) return InstallKind::SystemPackage;
  return InstallKind::Unmanaged;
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

UpdatesSection::UpdatesSection(Workspace& ws, InstallKind kind, QObject* parent)
    : QObject(parent), ws_(ws), kind_(kind) {
  connect(&ws_, &Workspace::changed, this, &UpdatesSection::changed);
}

// Without a checker's status the controls' kinds show nothing, title included.
bool UpdatesSection::shown() const { return notice_of(kind_) != nullptr; }

QString UpdatesSection::title() const {
  return QString::fromStdString(i18n::tr(ws_.language(), "settings.general.updates_title"));
}
QString UpdatesSection::notice_id() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromLatin1(n->title) : QString();
}
QString UpdatesSection::notice_title() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromStdString(i18n::tr(ws_.language(), n->title)) : QString();
}
QString UpdatesSection::notice_body() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromStdString(i18n::tr(ws_.language(), n->body)) : QString();
}

}  // namespace korvane::desktop::workspace::settings
