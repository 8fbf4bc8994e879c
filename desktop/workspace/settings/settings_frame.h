#pragma once
// The settings frame: the navigation column's rows, which section is shown and
// the view file each section loads. Each page ships its view with its own
// module; a section whose view is not in the program shows a placeholder (its
// row dimmed when the page comes with a later change). Over the workspace's own
// settings state; UI thread only.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "desktop/workspace/settings/error_line.h"
#include "desktop/workspace/frame/navigation.h"

namespace korvane::desktop::workspace::settings {

// In the order of the navigation column.
enum class SettingsSection : std::uint8_t { General, Terminal, Keyboard, Security, SyncAndDevices, ExportData };
inline constexpr std::size_t kSectionCount = 6;

// The QML view file the section loads.
std::string_view section_view(SettingsSection s);
// Whether a row stays live while its view is missing (the frame's own pages are
// reached and show a placeholder; the others' rows are dimmed).
bool section_always_live(SettingsSection s);
std::optional<SettingsSection> section_from_index(int index);

// Whether a view file is in the program.
using ViewProbe = std::function<bool(std::string_view file)>;
// Looks into the program's QML resources.
ViewProbe resource_views();

class SettingsFrame final : public QObject {
  Q_OBJECT
  // -1 while no settings page is shown.
  Q_PROPERTY(int section READ section NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  // One per section: id (the label key), text, current, live.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString heading READ heading NOTIFY changed)
  Q_PROPERTY(QString closeText READ close_text NOTIFY changed)
  // The file the shown section loads; empty when it is not in the program.
  Q_PROPERTY(QString view READ view NOTIFY changed)
  // The model the shown section's view gets as its `page` (none: the view has none).
  Q_PROPERTY(QObject* pageModel READ page_model_q NOTIFY changed)
  // The erase flow, whose overlay takes the whole window; none without one.
  Q_PROPERTY(QObject* erase READ erase NOTIFY changed)

public:
  SettingsFrame(Navigation& window, ViewProbe views, QObject* parent = nullptr);

  int section() const;
  bool shown() const { return section() >= 0; }
  QVariantList rows() const;
  QString heading() const;
  QString close_text() const;
  QString view() const;
  bool view_ready(SettingsSection s) const { return ready_[std::size_t(s)]; }
  // Whether the row can be chosen (the palette lists the same).
  bool live(SettingsSection s) const { return ready_[std::size_t(s)] || section_always_live(s); }

  // Each page registers its model; its view receives it.
  void set_page_model(SettingsSection s, QObject* model);
  QObject* page_model_q() const;
  QObject* erase() const { return erase_; }
  // The one error line of the General page and the erase flow.
  SettingsErrorLine& error_line() { return error_line_; }
  void set_erase(QObject* e) {
    erase_ = e;
    emit changed();
  }

  // Escape on a page: its own handler first (a list, a preview, a sub-form);
  // true when that closed something, so the settings stay.
  void set_escape(SettingsSection s, std::function<bool()> handler);
  bool escape();

  Q_INVOKABLE void select(int section);
  Q_INVOKABLE void close();
  Q_INVOKABLE QString tr(const QString& key) const;

signals:
  void changed();

private:
  Navigation& nav_;
  std::array<bool, kSectionCount> ready_{};
  std::array<QObject*, kSectionCount> models_{};
  std::array<std::function<bool()>, kSectionCount> escapes_{};
  QObject* erase_ = nullptr;
  // Before the pages that take it: it hears of an opening first.
  SettingsErrorLine error_line_{nav_};
};

}  // namespace korvane::desktop::workspace::settings
