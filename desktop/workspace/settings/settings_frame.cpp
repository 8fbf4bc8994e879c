/*
 * Maps the window's settings section to what the settings view shows: the rows, the view file and
 * the page's model. The current section is not stored here but read from the navigation on each
 * call, and select() and close() go back to it. Which views exist is asked once at construction
 * and decides, with the section table, which rows can be chosen. Models and Escape handlers are
 * kept per section, and only those of the shown section are used.
 */
#include "desktop/workspace/settings/settings_frame.h"

#include <QFile>
#include <QVariantMap>

#include <string>

#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {
struct SectionInfo {
  std::string_view key, view;
  bool always_live;
};
// Indexed by the SettingsSection value, so the entries must keep the enum's order: SyncAndDevices
// is 4 and finds "SyncPage.qml". With `false` in the last column a row cannot be chosen while its
// view is missing.
constexpr std::array<SectionInfo, kSectionCount> kSections = {{
    {"settings.nav.general", "SettingsGeneral.qml", true},
    {"settings.nav.terminal", "SettingsTerminal.qml", true},
    {"settings.nav.keyboard", "SettingsKeyboard.qml", true},
    {"settings.nav.security", "SecurityPage.qml", true},
    {"settings.nav.sync_and_devices", "SyncPage.qml", false},
    {"settings.nav.export_data", "ExportPage.qml", false},
}};

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

std::string_view section_view(SettingsSection s) { return kSections[std::size_t(s)].view; }
bool section_always_live(SettingsSection s) { return kSections[std::size_t(s)].always_live; }

// Accepts 0 to 5. Both 6 and the -1 that section() gives for no page yield none, so callers can
// pass section() straight in.
std::optional<SettingsSection> section_from_index(int index) {
  if (index < 0 || std::size_t(index) >= kSectionCount) return std::nullopt;
  return SettingsSection(index);
}

ViewProbe resource_views() {
  return [](std::string_view file) { return QFile::exists(QStringLiteral(":/Korvane/qml/") + qs(file)); };
}

SettingsFrame::SettingsFrame(Navigation& window, ViewProbe views, QObject* parent) : QObject(parent), nav_(window) {
  // The program's views do not change while it runs: asked once.
  for (std::size_t i = 0; i < kSectionCount; ++i) ready_[i] = views && views(kSections[i].view);
  connect(&nav_.events(), &WindowEvents::changed, this, &SettingsFrame::changed);
}

int SettingsFrame::section() const {
  const auto s = nav_.settings_section();
  return s == kNoSettings || s >= kSectionCount ? -1 : int(s);
}

QVariantList SettingsFrame::rows() const {
  QVariantList out;
  const int current = section();
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const auto s = SettingsSection(i);
    out.push_back(QVariantMap{{"id", qs(kSections[i].key)},
                              {"text", QString::fromStdString(i18n::tr(nav_.language(), kSections[i].key))},
                              {"current", current == int(i)},
                              {"live", live(s)}});
  }
  return out;
}

QString SettingsFrame::heading() const { return QString::fromStdString(i18n::tr(nav_.language(), "nav.settings")); }

QString SettingsFrame::close_text() const {
  return QString::fromStdString(i18n::tr(nav_.language(), "settings.nav.back_to_app"));
}

QString SettingsFrame::view() const {
  const auto s = section_from_index(section());
  if (!s || !view_ready(*s)) return {};
  return qs(section_view(*s));
}

// The pointer is stored without taking ownership, so the model has to live as long as its section
// can be shown.
void SettingsFrame::set_page_model(SettingsSection s, QObject* model) {
  models_[std::size_t(s)] = model;
  emit changed();
}

QObject* SettingsFrame::page_model_q() const {
  const auto s = section_from_index(section());
  return s ? models_[std::size_t(*s)] : nullptr;
}

void SettingsFrame::set_escape(SettingsSection s, std::function<bool()> handler) {
  escapes_[std::size_t(s)] = std::move(handler);
}

// False when no section is shown, no handler is set or the handler closed nothing; Escape is then
// left to the caller.
bool SettingsFrame::escape() {
  const auto s = section_from_index(section());
  return s && escapes_[std::size_t(*s)] && escapes_[std::size_t(*s)]();
}

// An index out of range or a row that is not live leaves the shown section as it is.
void SettingsFrame::select(int index) {
  const auto s = section_from_index(index);
  if (!s || !live(*s)) return;
  nav_.select_settings_section(index);
}

void SettingsFrame::close() { nav_.close_settings(); }

QString SettingsFrame::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(nav_.language(), key.toStdString()));
}

}  // namespace korvane::desktop::workspace::settings
