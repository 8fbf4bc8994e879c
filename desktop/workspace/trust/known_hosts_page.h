#pragma once
// The known hosts view: the stored server keys with search and pages of ten,
// the editor that adds pasted or imported known_hosts lines or replaces one
// server's key after a preview, and the removal of a plain host key.
// UI thread only; the core is reached through the backend.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "desktop/workspace/trust/known_hosts_backend.h"
#include "desktop/workspace/trust/known_hosts_rules.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::trust {

class KnownHostsPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString search READ search_q WRITE set_search NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows_q NOTIFY changed)
  Q_PROPERTY(QString emptyText READ empty_text_q NOTIFY changed)
  Q_PROPERTY(QString entriesText READ entries_text_q NOTIFY changed)
  Q_PROPERTY(QString unsupportedText READ unsupported_text_q NOTIFY changed)
  Q_PROPERTY(bool pager READ pager NOTIFY changed)
  Q_PROPERTY(bool canPrevious READ can_previous NOTIFY changed)
  Q_PROPERTY(bool canNext READ can_next NOTIFY changed)
  Q_PROPERTY(QString rangeText READ range_text NOTIFY changed)
  Q_PROPERTY(bool notRemovableHint READ not_removable_hint NOTIFY changed)
  // 0 add, 1 replace, 2 closed.
  Q_PROPERTY(int editorMode READ editor_mode NOTIFY changed)
  Q_PROPERTY(QString problem READ problem_q NOTIFY changed)
  Q_PROPERTY(QString status READ status_q NOTIFY changed)
  // The open dialog: kind, title, confirm and confirmName, and items (each
  // with kind, name, text, caption and fingerprint); empty when none is open.
  Q_PROPERTY(QVariantMap dialog READ dialog_q NOTIFY changed)
  // Where the file chooser opens: ~/.ssh when there is one, else the home folder.
  Q_PROPERTY(QUrl chooserFolder READ chooser_folder CONSTANT)

public:
  KnownHostsPage(WindowParts<WaitLayer, Navigation, CoreActions> window,
                 std::unique_ptr<KnownHostsBackend> backend, QObject* parent = nullptr);
  ~KnownHostsPage() override;

  // Shows the view with the list filtered by `search` (a server's name, or
  // empty), reloading the stored rows: where `show_elsewhere` puts it (the
  // security settings), else as the workspace's content.
  Q_INVOKABLE void open(const QString& search);
  std::function<void(const QString& search)> show_elsewhere;
  // A server's key was replaced (its lookup name): whatever that key stopped may try again.
  std::function<void(const std::string& host)> key_replaced;
  // The same list where another page shows the view: filtered by `search`
  // and reloaded, the workspace's content left as it is.
  Q_INVOKABLE void load(const QString& search);
  Q_INVOKABLE void reload();
  Q_INVOKABLE void previous();
  Q_INVOKABLE void next();
  // The add (0) and replace (1) buttons: opens the editor in that mode, or
  // closes it when it is open in that mode already.
  Q_INVOKABLE void toggle_editor(int mode);
  Q_INVOKABLE void close_editor();
  // The editor's continue: the pasted text in the editor's mode.
  Q_INVOKABLE void submit(const QString& text);
  // A file chosen in add mode (a local path or a file:// address).
  Q_INVOKABLE void import_file(const QString& path);
  // The file chooser could not be made (a QML module or its implementation is
  // missing): said in the editor, the detail logged.
  Q_INVOKABLE void chooser_failed(const QString& detail);
  QUrl chooser_folder() const;
  // A plain row's remove button (its index among the shown rows).
  Q_INVOKABLE void ask_remove(int shown_index);
  Q_INVOKABLE void confirm_dialog();
  Q_INVOKABLE void cancel_dialog();

  bool loaded() const { return listing_.has_value(); }
  bool busy() const { return busy_; }
  QString search_q() const { return search_; }
  void set_search(const QString& s);
  QVariantList rows_q() const;
  QString empty_text_q() const;
  QString entries_text_q() const;
  QString unsupported_text_q() const;
  bool pager() const;
  bool can_previous() const;
  bool can_next() const;
  QString range_text() const;
  bool not_removable_hint() const;
  int editor_mode() const { return mode_; }
  QString problem_q() const { return problem_ ? QString::fromStdString(*problem_) : QString(); }
  QString status_q() const { return status_ ? QString::fromStdString(*status_) : QString(); }
  QVariantMap dialog_q() const;

  // For tests of the model.
  const std::optional<kh::RowListing>& listing() const { return listing_; }

signals:
  void changed();
  // The paste input takes the keys (opened, or after a refusal).
  void focus_editor();

private:
  struct AddDialog {
    kh::AddPreview preview;
  };
  struct ReplaceDialog {
    kh::ReplacePreview preview;
  };
  struct RemoveDialog {
    kh::KnownHostRow row;
    std::uint8_t strict = 2;
  };
  using Dialog = std::variant<std::monostate, AddDialog, ReplaceDialog, RemoveDialog>;

  std::vector<std::size_t> matches() const;
  Paging paging_now() const;
  void run_preview(kh::PreviewRequest request);
  void answered(Result<kh::PreviewAnswer> r);
  void failed(const CodedError& e);
  // Runs a backend call behind the window's wait, one at a time: `then` gets
  // its answer in the window. False while another runs.
  template <class R, class Call, class Then>
  bool act(Call call, Then then);
  void notify() { emit changed(); }

  WaitLayer& wait_layer_;
  Navigation& nav_;
  CoreActions& actions_;
  std::unique_ptr<KnownHostsBackend> backend_;
  std::optional<kh::RowListing> listing_;
  QString search_;
  std::size_t page_ = 0;
  int mode_ = 2;
  std::optional<std::string> problem_, status_;
  // A done change's line ("3 keys added") goes after a few seconds; a failure stays.
  void pass_status(std::string s);
  std::shared_ptr<void> status_task_;
  Dialog dialog_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::trust
