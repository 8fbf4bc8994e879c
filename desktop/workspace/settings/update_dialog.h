#pragma once
// The update dialog in the window's modal slot: from the offer through the
// download (and, for the install script's layout, the installation) to the
// restart. Its state outlives the dialog: an installed version stays
// installed when the dialog is closed and opened again. UI thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/update/updates.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::settings {

enum class InstallKind : std::uint8_t;

// Starts a download of the offer; gives what cancels it. `done` runs on the UI thread.
using DownloadCall = std::function<std::function<void()>(const update::AvailableUpdate& offer,
                                                         std::shared_ptr<update::DownloadProgress> progress,
                                                         std::function<void(update::DownloadOutcome)> done)>;
// Saves what must outlive the program and restarts into `program`; false when it cannot.
using RestartCall = std::function<bool(const std::filesystem::path& program)>;

// The percent of `received` of `total`, rounded down (100 for an empty total).
std::uint64_t download_percent(std::uint64_t received, std::uint64_t total);
// The failure text's key for an outcome; empty for one that shows none.
std::string download_failure_key(const update::DownloadOutcome& outcome);

class UpdateDialog final : public QObject {
  Q_OBJECT
  // "idle", "working", "downloaded", "installed" or "failed" (the view's switch, too).
  Q_PROPERTY(QString updateState READ state_name NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QStringList paragraphs READ paragraphs NOTIFY changed)
  Q_PROPERTY(QString stateLine READ state_line NOTIFY changed)
  Q_PROPERTY(bool security READ security NOTIFY changed)
  Q_PROPERTY(QString securityText READ security_text NOTIFY changed)
  // The failure line under the body; "" when none.
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  // {key, label, role, style, enabled} in their order.
  Q_PROPERTY(QVariantList buttons READ buttons NOTIFY changed)

public:
  enum class State : std::uint8_t { Idle, Working, Downloaded, Installed, Failed };

  UpdateDialog(WindowParts<ModalSlot> window, InstallKind kind, DownloadCall download, RestartCall restart = {});
  ~UpdateDialog() override;

  // Shows the offer in the modal slot. A newer offer replaces the shown one
  // only while nothing runs or the last step failed.
  void open(std::shared_ptr<UpdateDialog> self, const update::AvailableUpdate& offer);
  // The same, once the slot is free (a check's own offer waits its turn).
  void queue(std::shared_ptr<UpdateDialog> self, const update::AvailableUpdate& offer);
  // The shown offer follows the checker's (same rule as open).
  void offer_changed(const update::AvailableUpdate& offer);

  State state() const { return state_; }
  QString state_name() const;
  QString title() const;
  QStringList paragraphs() const;
  QString state_line() const;
  bool security() const { return offer_ && offer_->security; }
  // The version installed and waiting for a restart (none before that).
  const std::optional<std::string>& installed_version() const { return installed_version_; }
  QString security_text() const;
  QString notice() const;
  QVariantList buttons() const;
  const std::filesystem::path& path() const { return path_; }

  // 0 later/cancel/dismiss (Escape), 1 release notes, 3 the main answer.
  Q_INVOKABLE void answer(int role);

  // Opens a link or a folder with the system (none: those answers do nothing).
  std::function<void(const std::string& url)> open_url;

signals:
  void changed();

private:
  ModalDialog slot_dialog(std::shared_ptr<UpdateDialog> self, const update::AvailableUpdate& offer);
  void later();
  void start_download();
  void finished(update::DownloadOutcome outcome);
  void fail(const std::string& key, const std::string& path = {});
  bool replaceable() const { return state_ == State::Idle || state_ == State::Failed; }
  std::string language_code() const;
  QString text_of(const std::string& key) const;

  ModalSlot& modal_;
  InstallKind kind_;
  DownloadCall download_;
  RestartCall restart_;
  std::optional<update::AvailableUpdate> offer_;
  std::optional<std::string> installed_version_;
  std::weak_ptr<UpdateDialog> self_;
  State state_ = State::Idle;
  bool busy_ = false;
  std::shared_ptr<update::DownloadProgress> progress_;
  std::function<void()> cancel_;
  std::filesystem::path path_;
  std::string failure_;
  QTimer ticker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::settings
