#pragma once
// The review step of an ssh_config import: the core's preview as lines, eight
// to a page, and the apply button that has the core store exactly what the
// preview showed. Opened with a preloaded text (the first-run screen's
// ~/.ssh/config) or from a file path typed on the page. Lives on the UI thread.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/secret.h"
#include "core/hostbook/chosen_file.h"
#include "core/hostbook/config_import_task.h"
#include "core/hostbook/key_file_source.h"
#include "desktop/i18n/local_text.h"
#include "desktop/workspace/import/config_rows.h"
#include "desktop/workspace/import/json_rows.h"
#include "desktop/workspace/keys/recovery_steps.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::imports {

inline constexpr std::size_t kLinesPerPage = 8;

struct Paging {
  std::size_t pages = 0, last = 0;
  bool previous = false, next = false, last_page = false;
  std::size_t start = 0, end = 0;  // 1-based, shown in the summary
};
Paging paging(std::size_t total, std::size_t page);

// A saved host the review can send an alias to.
struct SavedHost {
  RecordId id;
  std::string name, address;
};

// What the page asks of the core; the answers come back on the UI thread.
struct ImportCalls {
  // A text (the preloaded config) or a file.
  std::function<void(core::hostbook::ConfigSource, std::function<void(Result<core::hostbook::ConfigPreview>)>)> preview;
  std::function<void(core::hostbook::ConfigPreview, std::function<void(Result<core::hostbook::ConfigImportOutcome>)>)>
      apply;
  // A chosen file as a JSON export; none when it is no JSON (then it is read as an ssh_config).
  std::function<void(std::filesystem::path,
                     std::function<void(Result<std::optional<core::hostbook::json_import::Analysis>>)>)>
      analyse;
  // The analysed export and the rows the user kept on it.
  std::function<void(core::hostbook::json_import::Analysis, std::vector<core::hostbook::import_request::ImportSelection>,
                     std::function<void(Result<std::size_t>)>)>
      commit;
  // A chosen file as one public key or user certificate; none when it is neither.
  std::function<void(std::filesystem::path,
                     std::function<void(Result<std::optional<core::hostbook::key_source::KeySource>>)>)>
      key_source;
  std::function<void(core::hostbook::key_source::KeySource, std::function<void(Result<std::size_t>)>)> apply_key;
  // A chosen file that is neither: what it holds (an ssh_config is read as such).
  std::function<void(std::filesystem::path, std::function<void(Result<core::hostbook::chosen_file::Kind>)>)> classify;
  // A private key file goes to the keys page's import.
  std::function<void(std::filesystem::path)> private_key_file;
  // The analysed export's text again, with the key targets and key hosts chosen.
  std::function<void(std::shared_ptr<const SecretString>, core::hostbook::json_import::KeyTargets,
                     core::hostbook::json_import::KeyHosts,
                     std::function<void(Result<core::hostbook::json_import::Analysis>)>)>
      reanalyse;
  // A locked key of the analysis opened with a passphrase: the opened key back.
  std::function<void(core::hostbook::json_import::Analysis::Key, std::shared_ptr<const SecretString>,
                     std::function<void(Result<core::hostbook::json_import::Analysis::Key>)>)>
      unlock;
  SavedName saved_name;
  std::function<std::vector<SavedHost>()> saved_hosts;
  // Just before a write is sent; after a stored import the host list reloads
  // and tells which hosts the import saved; the notice line tells the count.
  std::function<void()> applying;
  std::function<void()> stored;
  std::function<void(i18n::LocalText)> notice;
};

class ImportPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(bool choosing READ choosing NOTIFY changed)
  Q_PROPERTY(QString label READ label_q NOTIFY changed)
  Q_PROPERTY(QVariantList lines READ lines_q NOTIFY changed)
  Q_PROPERTY(QString hostCount READ host_count_q NOTIFY changed)
  Q_PROPERTY(QString pageSummary READ page_summary_q NOTIFY changed)
  Q_PROPERTY(QVariantList pageButtons READ page_buttons_q NOTIFY changed)
  Q_PROPERTY(QString applyText READ apply_text_q NOTIFY changed)
  Q_PROPERTY(QString error READ error_q NOTIFY changed)
  // A choice the file needs is missing: no apply until it is made.
  Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
  Q_PROPERTY(QString blockedText READ blocked_text_q NOTIFY changed)
  // An export that only changes records here: how to take a change.
  Q_PROPERTY(QString hint READ hint_q NOTIFY changed)
  // Choosing the saved host for one alias: the page lists the saved hosts.
  Q_PROPERTY(bool picking READ picking NOTIFY changed)
  Q_PROPERTY(QString title READ title_q NOTIFY changed)
  Q_PROPERTY(QVariantList targets READ targets_q NOTIFY changed)
  Q_PROPERTY(bool hasTargets READ has_targets NOTIFY changed)
  // The line whose passphrase field is open; -1 for none.
  Q_PROPERTY(int unlocking READ unlocking NOTIFY changed)
  // The recovery words an export's secrets wait for, asked on the page.
  Q_PROPERTY(QObject* recovery READ recovery_q CONSTANT)

public:
  ImportPageModel(WindowParts<WaitLayer, Navigation, CoreActions> window, ImportCalls calls, QObject* parent = nullptr);
  ~ImportPageModel() override;

  // With a preloaded text: its preview starts at once (the page opens when it
  // comes); without: the page opens on its file field.
  void choose_source(std::optional<SecretString> preloaded);
  // The host list's import button: the page on its file field.
  Q_INVOKABLE void choose_file() { choose_source(std::nullopt); }
  // The file field's path: read and previewed by the core.
  Q_INVOKABLE void read_file(const QString& path);
  Q_INVOKABLE void go_to(const QString& button);
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void apply();
  // "choose-field": take the line's change from the file, or keep the value here again.
  Q_INVOKABLE void choose_field(int index);
  // An alias's destination: "skip" or "create"; the core plans the file again with it.
  Q_INVOKABLE void choose_destination(const QString& alias, const QString& choice);
  // "assign-<alias>": the saved hosts to choose from.
  Q_INVOKABLE void pick_target(const QString& alias);
  // "target-<id>": the alias being assigned goes to that saved host.
  Q_INVOKABLE void assign_target(const QString& id);
  // "import-identity-target": the vault key a key or certificate file goes with.
  Q_INVOKABLE void choose_key(const QString& id);
  // "use-existing-key": the key here an export's key becomes; "assign-key":
  // the host on which a key here keeps its confirmation policy. The core
  // analyses the file again with the choice.
  Q_INVOKABLE void choose_target(int index);
  // "unlock-input": the passphrase field of that locked key's line (one at a time).
  Q_INVOKABLE void start_unlock(int index);
  Q_INVOKABLE void set_unlock_passphrase(const QString& text);
  // "unlock-submit": the core opens the key; three tries per key.
  Q_INVOKABLE void submit_unlock();
  int unlocking() const { return unlocking_; }
  // The vault's recovery words, for an import whose secrets wait for them.
  void set_recovery_check(std::shared_ptr<RecoveryCheck> check) { recovery_.set_check(std::move(check)); }
  QObject* recovery_q() { return &recovery_; }
  // "cancel-recovery": the words left for later; the review stays.
  Q_INVOKABLE void cancel_recovery();

  bool open() const { return open_; }
  bool choosing() const { return open_ && !preview_ && !analysis_ && !key_source_; }
  bool blocked() const;
  bool can_apply() const;
  const std::vector<ImportLine>& lines() const { return lines_; }
  std::size_t page() const { return page_; }
  // The page's error line in the window's language.
  std::optional<std::string> page_error() const;
  const core::config::Destinations& destinations() const { return destinations_; }
  bool picking() const { return target_alias_.has_value(); }
  bool has_targets() const { return !saved_hosts().empty(); }
  QString title_q() const;
  QVariantList targets_q() const;

  QString label_q() const;
  QVariantList lines_q() const;
  QString host_count_q() const;
  QString page_summary_q() const;
  QVariantList page_buttons_q() const;
  QString apply_text_q() const;
  QString blocked_text_q() const;
  QString hint_q() const;
  QString error_q() const;

signals:
  void changed();

private:
  void preview(core::hostbook::ConfigSource source, std::string label);
  void open_source(std::string label);
  void show(core::hostbook::ConfigPreview p, std::string label);
  void show_json(core::hostbook::json_import::Analysis a, std::string label);
  void read_key_source(const std::string& path, std::uint64_t generation);
  void classify(const std::string& path, std::uint64_t generation);
  // A file the import does not read: said on the page, which stays on its field.
  void refuse_file(const char* key, const std::string& path);
  void show_key(core::hostbook::key_source::KeySource k, std::string label);
  void apply_key();
  // `resumable`: an export's commit, shown again for the recovery words when it waits for them.
  std::function<void(Result<std::size_t>)> counted_outcome(bool resumable = false);
  void apply_json();
  void close();
  void update();
  void set_destination(const std::string& alias, std::optional<core::config::Destination> d);
  void drop_unlock();
  // The lines made again from the source held, in the window's language now.
  void relabel();
  std::vector<SavedHost> saved_hosts() const;
  std::size_t total() const;

  WaitLayer& wait_layer_;
  CoreActions& actions_;
  Navigation& nav_;
  ImportCalls calls_;
  bool open_ = false;
  bool failed_ = false;
  std::string label_;
  std::optional<core::hostbook::ConfigPreview> preview_;
  std::optional<core::hostbook::json_import::Analysis> analysis_;
  std::optional<core::hostbook::key_source::KeySource> key_source_;
  std::vector<ImportLine> lines_;
  std::size_t page_ = 0;
  core::config::Destinations destinations_;
  std::optional<std::string> target_alias_;
  i18n::LocalText error_;  // made again in the new language after a switch
  std::uint64_t generation_ = 0;  // answers of an earlier source are dropped
  int unlocking_ = -1;
  SecretString unlock_passphrase_;
  keys::RecoverySteps recovery_;
  // The export being applied, kept until the commit answers: a commit that
  // waits for the recovery words shows it again, choices and all.
  struct Pending {
    core::hostbook::json_import::Analysis analysis;
    std::string label;
  };
  std::optional<Pending> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::imports
