#pragma once
// The data export section of the settings: which files to write, whether the
// secrets go with them (key files under a passphrase, or unencrypted), the
// folder below which "korvane-export" is made, the run's safety questions and
// its outcome. Lives on the UI thread; the run itself is the core's, reached
// through ExportCalls.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::exports {

// What the user chose, as the run takes it.
struct ExportChoice {
  bool ssh_config = true;
  bool known_hosts = true;
  bool key_files = true;
  bool json_file = true;
  bool include_secrets = false;
  // Empty: the key files are written unencrypted.
  std::shared_ptr<const SecretString> passphrase;
  std::string destination;
};

struct ExportOutcome {
  enum class Kind : std::uint8_t { complete, partial, exists, failed };
  Kind kind = Kind::failed;
  std::string path;  // the folder made
};

// What an export would hold, as the core counted it when the page opened.
struct ExportPreview {
  std::vector<std::string> key_file_names;         // "keys/..."
  std::vector<std::string> secret_key_file_names;  // "keys/...", written only with the secrets
  std::uint32_t hosts = 0, groups = 0, keys = 0, tunnels = 0, snippets = 0;
  std::uint32_t hardware_keys = 0;
};

// The folder's tree as the chosen formats make it: the fixed files, then the
// key files under "keys/" (the first 10 of each list, the private ones only
// with the secrets).
std::string preview_tree(const ExportChoice& choice, const std::optional<ExportPreview>& preview);
// "{hosts} hosts, {groups} groups, ..." in the page's language.
std::string preview_counts(i18n::Language lang, const ExportPreview& preview);

// The questions a run with secrets asks before anything is written.
enum class ConfirmKind : std::uint8_t { key_files, json_secrets, unencrypted };

// In the order asked: the secrets the chosen formats carry (the JSON file's
// list when JSON is chosen), then, without a passphrase, the unencrypted one.
// None when no secret goes with the run.
std::vector<ConfirmKind> questions_for(const ExportChoice& choice);
std::string_view confirm_title(ConfirmKind kind);
std::vector<std::string_view> confirm_lines(ConfirmKind kind);

// How long a question waits for its answer; then the run is cancelled.
inline constexpr std::chrono::seconds kQuestionLimit{120};

struct ExportCalls {
  std::function<void(ExportChoice, std::function<void(ExportOutcome)>)> run;
  // None when it could not be counted: the page works without it.
  std::function<void(std::function<void(std::optional<ExportPreview>)>)> preview;
};

class ExportPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool sshConfig READ ssh_config NOTIFY changed)
  Q_PROPERTY(bool knownHosts READ known_hosts NOTIFY changed)
  Q_PROPERTY(bool keyFiles READ key_files NOTIFY changed)
  Q_PROPERTY(bool jsonFile READ json_file NOTIFY changed)
  Q_PROPERTY(bool includeSecrets READ include_secrets NOTIFY changed)
  // The private-key choice means something only while keys or JSON are chosen.
  Q_PROPERTY(bool secretsApply READ secrets_apply NOTIFY changed)
  Q_PROPERTY(QString destination READ destination_q NOTIFY changed)
  Q_PROPERTY(QString result READ result_q NOTIFY changed)
  Q_PROPERTY(bool canRun READ can_run NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  // A safety question of the run waits for its answer: only it is drawn.
  Q_PROPERTY(bool asking READ asking NOTIFY changed)
  Q_PROPERTY(QString questionTitle READ question_title NOTIFY changed)
  // The keys of its lines (each line's element id), in order.
  Q_PROPERTY(QStringList questionLines READ question_lines NOTIFY changed)
  Q_PROPERTY(QString questionPath READ question_path NOTIFY changed)
  // Where the folder chooser opens: the chosen folder, else the home folder.
  Q_PROPERTY(QUrl startFolder READ start_folder NOTIFY changed)
  // "What you get": the folder's tree, the counts (empty until counted) and
  // whether keys that stay on their device are among them.
  Q_PROPERTY(QString previewTree READ preview_tree_q NOTIFY changed)
  Q_PROPERTY(QString previewCounts READ preview_counts_q NOTIFY changed)
  Q_PROPERTY(bool hardwareNote READ hardware_note NOTIFY changed)

public:
  ExportPageModel(WaitLayer& wait_layer, Navigation& nav, CoreActions& actions, ExportCalls calls,
                  QObject* parent = nullptr);
  ~ExportPageModel() override;

  // "{app}" is the program's name in every text of the page.
  Q_INVOKABLE QString tr(const QString& key) const;
  // By the option's key: "export.what.ssh_config", ".known_hosts", ".keys", ".json".
  Q_INVOKABLE void set_option(const QString& key, bool on);
  Q_INVOKABLE void set_include_secrets(bool on);
  // The folder typed into the destination field.
  Q_INVOKABLE void choose_folder(const QString& path);
  // The system's folder chooser answered with a folder, or could not open.
  Q_INVOKABLE void folder_chosen(const QUrl& url);
  Q_INVOKABLE void folder_choice_failed();
  // The view was made (a fresh page: the defaults, the passphrase wiped) or
  // went (a waiting question goes unanswered, the run is cancelled; a later
  // outcome only ends the wait).
  Q_INVOKABLE void opened();
  Q_INVOKABLE void left();
  Q_INVOKABLE void accept_question();
  Q_INVOKABLE void deny_question();
  // Escape: a waiting question is answered no (true); else the page has
  // nothing of its own to close.
  bool escape();
  // The passphrase field's text; kept in a zeroing buffer, never shown again.
  Q_INVOKABLE void set_passphrase(const QString& text);
  Q_INVOKABLE void run();

  bool ssh_config() const { return choice_.ssh_config; }
  bool known_hosts() const { return choice_.known_hosts; }
  bool key_files() const { return choice_.key_files; }
  bool json_file() const { return choice_.json_file; }
  bool include_secrets() const { return choice_.include_secrets; }
  bool secrets_apply() const { return choice_.key_files || choice_.json_file; }
  bool running() const { return running_; }
  bool can_run() const;
  QString destination_q() const { return QString::fromStdString(choice_.destination); }
  QString result_q() const { return QString::fromStdString(result_); }
  bool asking() const { return question_.has_value(); }
  QString question_title() const;
  QStringList question_lines() const;
  QString question_path() const;
  QUrl start_folder() const;
  QString preview_tree_q() const { return QString::fromStdString(preview_tree(choice_, preview_)); }
  QString preview_counts_q() const;
  bool hardware_note() const { return preview_ && preview_->hardware_keys != 0; }
  const std::optional<ExportPreview>& preview() const { return preview_; }

signals:
  void changed();
  // The run took the passphrase: the field is emptied.
  void passphraseTaken();

private:
  struct Question {
    ConfirmKind kind;
    std::shared_ptr<void> limit;  // the 120 s timer; dropped with the question
  };
  void touched();
  void reset();
  void ask_next();
  // No, no answer, or no answer in time: nothing is written, no outcome shown.
  void cancel_run();
  void start_core_run();

  WaitLayer& wait_layer_;
  CoreActions& actions_;
  Navigation& nav_;
  ExportCalls calls_;
  ExportChoice choice_;
  SecretString passphrase_;
  std::string result_;
  std::optional<ExportPreview> preview_;
  std::uint64_t preview_request_ = 0;  // a count answered after another opening is dropped
  bool running_ = false;
  bool open_ = false;
  // The run waiting on its questions, and the questions still to ask.
  std::optional<ExportChoice> pending_run_;
  std::vector<ConfirmKind> to_ask_;
  std::optional<Question> question_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::exports
