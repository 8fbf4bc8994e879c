#pragma once
// The host editor page's model: the draft of one host (connection fields,
// sign-in, route, group, tags, start mode) as the view reads and edits it,
// with its live summary, and save, save and connect, test and delete through
// the editor's ports. The draft, the rules, the choosers, the summary and
// each section's state (editor_sections.h) live in types of their own; this
// class binds them to the view and the workspace.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/host_editor/connection_summary.h"
#include "desktop/workspace/host_editor/editor_sections.h"
#include "desktop/workspace/host_editor/host_draft.h"
#include "desktop/workspace/host_editor/host_editor_ports.h"
#include "desktop/workspace/host_editor/host_editor_rules.h"
#include "desktop/workspace/host_editor/key_chooser.h"
#include "desktop/workspace/host_editor/route_chooser.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::host_editor {

class HostEditorModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool isNew READ is_new NOTIFY changed)
  Q_PROPERTY(QString name READ name_q WRITE set_name NOTIFY changed)
  Q_PROPERTY(QString address READ address_q WRITE set_address NOTIFY changed)
  Q_PROPERTY(QString user READ user_q WRITE set_user NOTIFY changed)
  Q_PROPERTY(QString port READ port_q WRITE set_port NOTIFY changed)
  Q_PROPERTY(QString keyFile READ key_file_q WRITE set_key_file NOTIFY changed)
  Q_PROPERTY(QString proxyCommand READ proxy_q WRITE set_proxy NOTIFY changed)
  Q_PROPERTY(QString openChooser READ open_chooser_q NOTIFY changed)
  Q_PROPERTY(QString search READ search_q WRITE set_search NOTIFY changed)
  // The view's field that held the keys when the editor last left the screen.
  Q_PROPERTY(QString focusField MEMBER focus_field_)
  Q_PROPERTY(QString signInSummary READ sign_in_summary_q NOTIFY changed)
  Q_PROPERTY(QVariantList authOptions READ auth_options_q NOTIFY changed)
  Q_PROPERTY(bool keyFileShown READ key_file_shown NOTIFY changed)
  Q_PROPERTY(bool keyChooserShown READ key_chooser_shown NOTIFY changed)
  Q_PROPERTY(QVariantList keyOptions READ key_options_q NOTIFY changed)
  Q_PROPERTY(bool forwardKey READ forward_key NOTIFY changed)
  Q_PROPERTY(QString routeText READ route_text_q NOTIFY changed)
  Q_PROPERTY(QVariantList routeOptions READ route_options_q NOTIFY changed)
  Q_PROPERTY(bool routeSearchShown READ route_search_shown NOTIFY changed)
  Q_PROPERTY(bool routeNoMatches READ route_no_matches NOTIFY changed)
  Q_PROPERTY(QString groupText READ group_text_q NOTIFY changed)
  Q_PROPERTY(QVariantList groupOptions READ group_options_q NOTIFY changed)
  Q_PROPERTY(bool groupChoosable READ group_choosable NOTIFY changed)
  Q_PROPERTY(QString inheritanceHint READ inheritance_hint NOTIFY changed)
  // What an empty user or port field takes, shown in gray in the field.
  Q_PROPERTY(QString userHint READ user_hint NOTIFY changed)
  Q_PROPERTY(QString portHint READ port_hint NOTIFY changed)
  Q_PROPERTY(QString tagInput READ tag_input_q WRITE set_tag_input NOTIFY changed)
  Q_PROPERTY(QStringList pendingTags READ pending_tags_q NOTIFY changed)
  Q_PROPERTY(QVariantList tagChips READ tag_chips_q NOTIFY changed)
  Q_PROPERTY(int startMode READ start_mode_q NOTIFY changed)
  Q_PROPERTY(QVariantList summary READ summary_q NOTIFY changed)
  Q_PROPERTY(bool summaryReady READ summary_ready NOTIFY changed)
  Q_PROPERTY(QString message READ message_q NOTIFY changed)
  Q_PROPERTY(QString errorField READ error_field_q NOTIFY changed)
  // The delete question, asked in the editor: its title names the host.
  Q_PROPERTY(bool deleteConfirmOpen READ delete_confirm_open NOTIFY changed)
  Q_PROPERTY(QString deleteTitle READ delete_title NOTIFY changed)
  // A save refused because the host's own saved password belongs to its old
  // address or route: the question whether to save without it.
  Q_PROPERTY(bool forgetPasswordOpen READ forget_password_open NOTIFY changed)
  // A save refused because the host changed elsewhere since the editor
  // opened it: reopen it, save the draft over it, or keep editing.
  Q_PROPERTY(bool changedElsewhereOpen READ changed_elsewhere_open NOTIFY changed)
  Q_PROPERTY(bool changedHostGone READ changed_host_gone NOTIFY changed)

public:
  HostEditorModel(i18n::Language l, Backend& backend, ConnectPort& connector, std::optional<vault::records::Host> saved,
                  QObject* parent = nullptr);

  // Workspace data the choosers read.
  void set_hosts(std::vector<HostListEntry> hosts);
  // `ungrouped`: what a host in no group inherits (the vault defaults).
  void set_groups(std::vector<GroupChoice> groups, std::optional<GroupChoice> ungrouped = std::nullopt);
  void set_vault_tags(std::vector<VaultTag> tags);
  void set_vault_keys(std::vector<VaultKey> keys);
  // Fills the DraftEditor slot that navigation's guard asks.
  void attach(WindowParts<Navigation, ModalSlot, CoreActions> window);

  const Draft& draft() const { return draft_; }
  const std::optional<vault::records::Host>& saved() const { return saved_; }
  const std::optional<ConnectionPreview>& preview() const { return preview_.current(); }
  bool changed_since_open() const { return has_changes(draft_, saved_); }
  std::uint64_t previews_started() const { return preview_.started(); }
  const std::optional<std::string>& message_key() const { return status_.message_key; }
  FieldError error_field() const { return status_.error_field; }
  bool delete_confirm_open() const { return status_.delete_confirm; }
  // Runs the pending preview now (tests and benches skip the debounce).
  void flush_preview() { preview_.flush(); }
  // "Test connection" is over; its outcome is the workspace's notice.
  void test_ended();

  Q_INVOKABLE void toggle_chooser(const QString& which);
  Q_INVOKABLE void choose_auth(int index);
  Q_INVOKABLE void set_forward_key(bool on);
  // The key chooser: 0 inherit, 1 default keys, 2 no keys; a row adds or removes its key.
  Q_INVOKABLE void choose_key_mode(int mode);
  Q_INVOKABLE void toggle_key(const QString& id);
  Q_INVOKABLE void choose_route(int position);
  Q_INVOKABLE void choose_proxy();
  Q_INVOKABLE void pick_group(const QString& id);  // "" for none
  Q_INVOKABLE void add_tag();
  Q_INVOKABLE void remove_pending_tag(int index);
  Q_INVOKABLE void toggle_vault_tag(const QString& id);
  Q_INVOKABLE void set_start_mode(int mode);  // -1 inherit, 0 ask, 1 reopen or ask, 2 new shell
  Q_INVOKABLE void save(int mode);            // 0 save, 1 save and connect, 2 test
  // The answer to the saved password's question: save (in the refused save's
  // mode) with the password dropped, or back to the draft as it is.
  Q_INVOKABLE void confirm_forget_password(bool yes);
  bool forget_password_open() const { return status_.forget_mode.has_value(); }
  // 0 keep editing, 1 reopen the host as it is now (the draft is dropped),
  // 2 save the draft over the host as it is now (in the refused save's mode).
  Q_INVOKABLE void answer_changed_elsewhere(int answer);
  bool changed_elsewhere_open() const { return status_.changed_elsewhere.has_value(); }
  bool changed_host_gone() const { return status_.changed_elsewhere && !status_.changed_elsewhere->current; }
  Q_INVOKABLE void ask_delete();
  Q_INVOKABLE void confirm_delete(bool yes);
  // "cancel-edit": leaves the editor the way every move does, through the unsaved-draft question.
  Q_INVOKABLE void cancel_edit();
  QString delete_title() const;
  Q_INVOKABLE QString tr(const QString& key) const;

  void set_name(const QString& v) { edit([&] { draft_.name = v.toStdString(); }); }
  void set_address(const QString& v) { edit([&] { draft_.address = v.toStdString(); }); }
  void set_user(const QString& v) { edit([&] { draft_.user = v.toStdString(); }); }
  void set_port(const QString& v) { edit([&] { draft_.port = v.toStdString(); }); }
  void set_key_file(const QString& v) { edit([&] { draft_.key_file = v.toStdString(); }); }
  void set_proxy(const QString& v);
  void set_search(const QString& v);
  void set_tag_input(const QString& v);

  QString title() const;
  bool is_new() const { return !saved_; }
  QString name_q() const { return QString::fromStdString(draft_.name); }
  QString address_q() const { return QString::fromStdString(draft_.address); }
  QString user_q() const { return QString::fromStdString(draft_.user); }
  QString port_q() const { return QString::fromStdString(draft_.port); }
  QString key_file_q() const { return QString::fromStdString(draft_.key_file); }
  QString proxy_q() const { return QString::fromStdString(route_.proxy_text()); }
  QString open_chooser_q() const { return QString::fromStdString(chooser_.open); }
  QString search_q() const { return QString::fromStdString(chooser_.search); }
  QString sign_in_summary_q() const;
  QVariantList auth_options_q() const;
  bool key_file_shown() const;
  bool key_chooser_shown() const { return chooser_.is_open("sign_in") && uses_key_chooser(draft_.auth, draft_.keys); }
  QVariantList key_options_q() const;
  bool forward_key() const { return draft_.forward == Forward::on; }
  QString route_text_q() const;
  QVariantList route_options_q() const;
  bool route_search_shown() const;
  bool route_no_matches() const;
  QString group_text_q() const { return groups_.text(lang_, draft_.group); }
  QVariantList group_options_q() const { return groups_.option_rows(lang_, draft_.group, chooser_.search); }
  // False without groups for a host without one: the row is a plain "None".
  bool group_choosable() const { return !groups_.empty() || draft_.group.has_value(); }
  QString inheritance_hint() const {
    return QString::fromStdString(i18n::tr(lang_, draft_.group ? "host_edit.inherit_hint" : "host_edit.defaults_hint"));
  }
  QString user_hint() const { return QString::fromStdString(groups_.inherited_user(draft_.group).value_or("")); }
  QString port_hint() const { return QString::fromStdString(groups_.inherited_port(draft_.group).value_or("")); }
  QString tag_input_q() const { return QString::fromStdString(tags_.input()); }
  QStringList pending_tags_q() const { return tags_.pending_rows(draft_.tags); }
  QVariantList tag_chips_q() const { return tags_.chip_rows(draft_.tags); }
  int start_mode_q() const;
  QVariantList summary_q() const;
  bool summary_ready() const { return preview_.current().has_value(); }
  QString message_q() const { return status_.message(lang_); }
  // Attached, a call goes through the window's one task, which ends the wait;
  // alone (the model's own tests) it answers the model directly.
  template <class R, class Start, class Done>
  void through_window(Start start, Done done);
  QString error_field_q() const { return status_.error_field_id(); }

signals:
  void changed();
  void saved_host(int mode);
  void closed();

private:
  template <class F>
  void edit(F f) {
    f();
    after_edit();
  }
  void after_edit();
  RouteChooser::Context route_context() const;
  void sync_slot();
  void run_save(int mode, bool forget_password);

  i18n::Language lang_;
  Backend& backend_;
  ConnectPort& connect_;
  std::optional<vault::records::Host> saved_;
  Draft draft_;
  SummaryPreview preview_;  // after the draft: it reads the draft
  ChooserState chooser_;
  GroupSection groups_;
  TagSection tags_;
  KeySection keys_;
  RouteChooser route_;
  EditorStatus status_;
  QString focus_field_;
  Navigation* nav_ = nullptr;
  CoreActions* actions_ = nullptr;
  ModalSlot* modal_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::host_editor
