#pragma once
// The updates section of the general page: how this copy gets updates. Copies
// the system's package manager or Flatpak updates, and copies the program
// cannot replace itself, show a notice; the others show the update controls
// once the update checker has published a status. This build has no checker
// (no download address and no signing key are built in), so for them the
// section stays away, as it does before a checker's first status.
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/updates.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace::settings {

enum class InstallKind : std::uint8_t { Windows, AppImage, Versioned, Flatpak, SystemPackage, Unmanaged, Other };

// What the detection looks at, gathered once.
using PlatformFacts = core::updates::install::PlatformFacts;
PlatformFacts platform_facts();
// The core's detection, as the section tells the kinds apart.
InstallKind install_kind_of(const PlatformFacts& facts);

// The last-check line: never, today (UTC) at hh:mm UTC, or on yyyy-mm-dd at hh:mm UTC.
std::string last_check_text(i18n::Language lang, std::int64_t now_ms, std::optional<std::int64_t> last_check_ms);
// The failure line's key for a checker's failure kind.
std::string_view failure_key(std::uint8_t kind);

class UpdatesSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // The notice's title key (also its element id), "" when the kind has controls.
  Q_PROPERTY(QString noticeId READ notice_id CONSTANT)
  Q_PROPERTY(QString noticeTitle READ notice_title NOTIFY changed)
  Q_PROPERTY(QString noticeBody READ notice_body NOTIFY changed)

public:
  UpdatesSection(WindowBase& window, InstallKind kind, QObject* parent = nullptr);

  InstallKind kind() const { return kind_; }
  bool shown() const;
  QString title() const;
  QString notice_id() const;
  QString notice_title() const;
  QString notice_body() const;

signals:
  void changed();

private:
  WindowBase& window_;
  InstallKind kind_;
};

}  // namespace korvane::desktop::workspace::settings
