#pragma once
// The groups page: the group list and one group editor (name, parent up to
// 16 levels, user, port, sign-in order, start mode), save, delete in two
// steps with a preview, and the way to a group's hosts.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hostbook/group_values.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/host_editor/host_editor_rules.h"

namespace korvane::desktop::workspace::groups {

using host_editor::AuthChoice;

struct GroupValues {
  RecordId id;
  core::hostbook::groups::GroupForm form;
  bool operator==(const GroupValues&) const = default;
};
struct GroupRow {
  GroupValues values;
  std::string label;
  std::vector<RecordId> path;  // top level first, the group last
  std::uint32_t height = 1;
};

inline constexpr std::size_t kMaxLevels = 16;
struct ParentOption {
  std::optional<RecordId> value;
  std::string id;  // element id
  std::string label;
};
std::vector<ParentOption> parent_options(i18n::Language l, const std::vector<GroupRow>& rows,
                                         const std::optional<GroupValues>& saved);

struct GroupDraft {
  std::string name, user, port;
  AuthChoice auth;
  std::optional<vault::records::KeySelection> keys;
  std::optional<RecordId> parent;
  std::optional<vault::records::SessionAttach> start_mode;
  bool operator==(const GroupDraft&) const = default;
};
GroupDraft draft_from(const std::optional<GroupValues>& saved);

struct SaveRequest {
  core::hostbook::groups::GroupForm form;
  std::optional<GroupValues> saved;
};
// None with "groups.invalid_port" when the port text is refused.
std::optional<SaveRequest> save_request(const GroupDraft& d, const std::optional<GroupValues>& saved);

class GroupBackend {
public:
  virtual ~GroupBackend() = default;
  virtual void save(SaveRequest r, std::function<void(Result<void>)> done) = 0;
  virtual void plan_delete(GroupValues g, std::function<void(Result<core::hostbook::groups::GroupDeletePlan>)> done) = 0;
  virtual void remove(core::hostbook::groups::GroupDeletePlan p, std::function<void(Result<void>)> done) = 0;
  // The group list again, after a change.
  virtual void reload() = 0;
};

class GroupsPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool isNew READ is_new NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows_q NOTIFY changed)
  Q_PROPERTY(QString name READ name_q WRITE set_name NOTIFY changed)
  Q_PROPERTY(QString user READ user_q WRITE set_user NOTIFY changed)
  Q_PROPERTY(QString port READ port_q WRITE set_port NOTIFY changed)
  Q_PROPERTY(QString parentText READ parent_text NOTIFY changed)
  Q_PROPERTY(bool parentChooserOpen READ parent_chooser_open NOTIFY changed)
  Q_PROPERTY(QVariantList parentOptions READ parent_options_q NOTIFY changed)
  Q_PROPERTY(QVariantList authOptions READ auth_options_q NOTIFY changed)
  Q_PROPERTY(bool keyChooserShown READ key_chooser_shown NOTIFY changed)
  Q_PROPERTY(QVariantList keyOptions READ key_options_q NOTIFY changed)
  Q_PROPERTY(QString keySearch READ key_search_q WRITE set_key_search NOTIFY changed)
  Q_PROPERTY(int startMode READ start_mode_q NOTIFY changed)
  Q_PROPERTY(QString message READ message_q NOTIFY changed)
  Q_PROPERTY(QString deletePreview READ delete_preview NOTIFY changed)

public:
  GroupsPageModel(i18n::Language l, GroupBackend& backend, QObject* parent = nullptr);

  void set_rows(std::vector<GroupRow> rows);
  void set_vault_keys(std::vector<host_editor::VaultKey> keys);
  const std::vector<GroupRow>& rows() const { return rows_; }
  // The host list's group filter: reset when the filtered group is deleted.
  std::optional<RecordId>& group_filter() { return group_filter_; }
  std::function<void(RecordId)> on_show_hosts;
  std::function<void()> on_back;  // "back-to-hosts"
  // Its requests to the host book wait through the window's one task; alone
  // (the model's own tests) they answer the model directly.
  void attach(CoreActions& actions) { actions_ = &actions; }
  // Holds a switch to another group back while edits are unsaved (true: held;
  // the move runs once the user discards them).
  std::function<bool(std::function<void()>)> guard;
  bool busy() const { return busy_; }

  const GroupDraft& draft() const { return draft_; }
  const std::optional<GroupValues>& saved() const { return saved_; }
  bool has_changes() const { return !(draft_ == draft_from(saved_)); }
  const std::optional<std::string>& message_key() const { return message_key_; }
  const std::optional<core::hostbook::groups::GroupDeletePlan>& plan() const { return plan_; }

  void open(std::optional<GroupValues> g);
  Q_INVOKABLE void select_row(int index);  // -1: a new group
  Q_INVOKABLE void toggle_parent_chooser();
  // Escape's first step: true when the parent list was open and is closed now.
  bool close_parent_chooser();
  Q_INVOKABLE void choose_parent(int index);
  Q_INVOKABLE void choose_auth(int index);
  // The key chooser: 0 inherit, 1 default keys, 2 no keys; a key row adds or removes its key.
  Q_INVOKABLE void choose_key_mode(int mode);
  Q_INVOKABLE void toggle_key(const QString& id);
  Q_INVOKABLE void set_start_mode(int mode);
  Q_INVOKABLE void save();
  Q_INVOKABLE void plan_delete();
  Q_INVOKABLE void confirm_delete(bool yes);
  Q_INVOKABLE void show_hosts();
  Q_INVOKABLE void back();
  Q_INVOKABLE QString tr(const QString& key) const;

  void set_name(const QString& v) { draft_.name = v.toStdString(), emit changed(); }
  void set_user(const QString& v) { draft_.user = v.toStdString(), emit changed(); }
  void set_port(const QString& v) { draft_.port = v.toStdString(), emit changed(); }
  QString title() const;
  bool is_new() const { return !saved_; }
  QVariantList rows_q() const;
  QString name_q() const { return QString::fromStdString(draft_.name); }
  QString user_q() const { return QString::fromStdString(draft_.user); }
  QString port_q() const { return QString::fromStdString(draft_.port); }
  QString parent_text() const;
  bool parent_chooser_open() const { return parent_open_; }
  QVariantList parent_options_q() const;
  QVariantList auth_options_q() const;
  bool key_chooser_shown() const { return host_editor::uses_key_chooser(draft_.auth, draft_.keys); }
  QVariantList key_options_q() const;
  QString key_search_q() const { return QString::fromStdString(key_search_); }
  void set_key_search(const QString& v) { key_search_ = v.toStdString(), emit changed(); }
  int start_mode_q() const { return draft_.start_mode ? int(*draft_.start_mode) : -1; }
  QString message_q() const;
  QString delete_preview() const;

signals:
  void changed();

private:
  void failed(const CodedError& e, bool on_save);
  // Busy from here until the answer, which `then` gets.
  template <class R, class Start, class Then>
  void request(Start start, Then then);

  i18n::Language lang_;
  GroupBackend& backend_;
  CoreActions* actions_ = nullptr;
  std::vector<GroupRow> rows_;
  std::vector<host_editor::VaultKey> keys_;
  std::string key_search_;
  std::optional<GroupValues> saved_;
  GroupDraft draft_;
  bool parent_open_ = false, busy_ = false;
  std::optional<std::string> message_key_;
  std::optional<CodedError> error_;  // the failure behind a key that has no words of its own
  std::optional<core::hostbook::groups::GroupDeletePlan> plan_;
  std::optional<RecordId> group_filter_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::groups
