#pragma once
// The updates section of the general page: how this copy gets updates. Copies
// the system's package manager or Flatpak updates, and copies the program
// cannot replace itself, show a notice; the others show the update controls
// once the update checker has published a status (or the line that its stored
// state cannot be read, with the reset). Without a checker the section stays
// away, as it does before a checker's first status.
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/updates.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/window_parts.h"
#include "desktop/workspace/settings/error_line.h"
#include "desktop/workspace/settings/update_dialog.h"

namespace korvane::desktop::workspace::settings {

enum class InstallKind : std::uint8_t { Windows, AppImage, Versioned, Flatpak, SystemPackage, Unmanaged, Other };

// What the detection looks at, gathered once.
using PlatformFacts = core::updates::install::PlatformFacts;
PlatformFacts platform_facts();
// The core's detection, as the section tells the kinds apart.
InstallKind install_kind_of(const PlatformFacts& facts);
InstallKind install_kind_of(const core::updates::install::InstallKind& kind);

// The last-check line: never, today (UTC) at hh:mm UTC, or on yyyy-mm-dd at hh:mm UTC.
std::string last_check_text(i18n::Language lang, std::int64_t now_ms, std::optional<std::int64_t> last_check_ms);
// The failure line's key for a checker's failure kind.
std::string_view failure_key(std::uint8_t kind);
// The failure line's key for a failed check, by the error's kind.
std::string_view failure_key(const update::CheckError& error);

// What the section asks of the update checker. Each call ends with `done` on
// the UI thread, after which the status is read again.
struct UpdateCalls {
  using Done = std::function<void()>;
  // The start rules' outcome, or the checker's failure.
  using DueDone = std::function<void(update::CheckResult<update::DueCheck>)>;
  // The checker's last published status; none without a checker.
  std::function<std::optional<update::UpdateStatus>()> status;
  std::function<void(DueDone)> start;
  std::function<void(Done)> check_now;
  std::function<void(bool automatic, DueDone)> answer;
  // Removes the unreadable state and prepares the checker again.
  std::function<void(Done)> reset;
  // The stored state could not be read.
  std::function<bool()> unreadable;
  // Milliseconds since 1970, for the last-check line.
  std::function<std::int64_t()> now_ms;
  // The offered version into this installation; none: the dialog's download fails.
  DownloadCall download;
  RestartCall restart;
};

class UpdatesSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // The notice's title key (also its element id), "" when the kind has controls.
  Q_PROPERTY(QString noticeId READ notice_id CONSTANT)
  Q_PROPERTY(QString noticeTitle READ notice_title NOTIFY changed)
  Q_PROPERTY(QString noticeBody READ notice_body NOTIFY changed)
  // The controls' kinds: the switch, the lines and "Check now".
  Q_PROPERTY(bool controls READ controls NOTIFY changed)
  Q_PROPERTY(bool unreadable READ unreadable NOTIFY changed)
  Q_PROPERTY(bool automatic READ automatic NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(QString versionLine READ version_line NOTIFY changed)
  Q_PROPERTY(QString lastCheckLine READ last_check_line NOTIFY changed)
  // "" when the line is not shown.
  Q_PROPERTY(QString availableLine READ available_line NOTIFY changed)
  Q_PROPERTY(QString showLabel READ show_label NOTIFY changed)
  Q_PROPERTY(bool security READ security NOTIFY changed)
  Q_PROPERTY(QString upToDateLine READ up_to_date_line NOTIFY changed)
  Q_PROPERTY(QString failureLine READ failure_line NOTIFY changed)
  // The last download's failure, "" when none.
  Q_PROPERTY(QString downloadFailedLine READ download_failed_line NOTIFY changed)

public:
  UpdatesSection(WindowParts<ModalSlot> window, InstallKind kind, QObject* parent = nullptr);
  // `errors`: the settings error line, where a failed answer is told.
  UpdatesSection(WindowParts<ModalSlot> window, InstallKind kind, UpdateCalls calls, SettingsErrorLine* errors = nullptr,
                 QObject* parent = nullptr);

  // The workspace's start: the checks that are due run now. Unanswered
  // automatic checks queue the question; an offer found queues the dialog.
  void start();
  bool controls() const;
  bool unreadable() const;
  bool automatic() const;
  bool checking() const;
  QString hint() const;
  QString version_line() const;
  QString last_check_line() const;
  QString available_line() const;
  // An installed update waits for a restart: the line says so and the button offers it.
  QString show_label() const;
  bool security() const;
  QString up_to_date_line() const;
  QString failure_line() const;
  QString download_failed_line() const;
  // "update-show": the offer in the update dialog.
  Q_INVOKABLE void show_update();
  Q_INVOKABLE void set_automatic(bool on);
  Q_INVOKABLE void check_now();
  Q_INVOKABLE void reset();
  Q_INVOKABLE QString tr(const QString& key) const;

  InstallKind kind() const { return kind_; }
  // The support month of the checker's last status; none before its first.
  std::optional<update::SupportState> support() const {
    if (status_ && status_->support.valid) return status_->support;
    return std::nullopt;
  }
  bool shown() const;
  QString title() const;
  QString notice_id() const;
  QString notice_title() const;
  QString notice_body() const;
  // The update dialog, made on the first "Show update"; none before.
  UpdateDialog* dialog() const { return dialog_.get(); }
  std::function<void(const std::string&)> open_url;
  // The support-ended notice's "Check for updates": the settings in front.
  std::function<void()> show_settings;

signals:
  void changed();

private:
  void run(const std::function<void(UpdateCalls::Done)>& call, bool user_check);
  // `answer`: the user's answer, whose failure goes to the error line.
  void run_due(const std::function<void(UpdateCalls::DueDone)>& call, bool user_check, bool answer);
  void apply_due(const update::DueCheck& due);
  void answer(bool automatic);
  void queue_support_ended();
  UpdateDialog& dialog_made();
  void refresh();
  // Not QObject::tr, which a literal argument would pick.
  QString text_of(std::string_view key) const;

  WindowBase& window_;
  ModalSlot& modal_;
  SettingsErrorLine* errors_;
  InstallKind kind_;
  UpdateCalls calls_;
  std::optional<update::UpdateStatus> status_;
  int running_ = 0;
  // The last check the user started found no newer version.
  bool up_to_date_ = false;
  // The support-ended notice comes once a run.
  bool support_notice_queued_ = false;
  std::shared_ptr<UpdateDialog> dialog_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::settings
