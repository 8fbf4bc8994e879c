#pragma once
// The "Sync and devices" settings page: the target and its state, the target
// form (a folder, or a WebDAV server with its certificate question), "Sync
// now", disconnecting, and the devices with rename. Its state exists while
// the view is shown; results that arrive after it went change nothing, and
// only the newest page load writes. UI thread only; the core is reached
// through the backend.
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/window_parts.h"
#include "desktop/workspace/sync/sync_backend.h"
#include "desktop/workspace/sync/sync_rules.h"

namespace korvane::desktop::workspace {
class CredentialField;
}

namespace korvane::desktop::workspace::sync {

class SyncPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ is_open NOTIFY changed)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(QString errorText READ error_q NOTIFY changed)
  Q_PROPERTY(QString messageText READ message_q NOTIFY changed)
  // kind ("certificate", "certificate_changed", "disconnect"), title, body,
  // fingerprint, previous, presented, confirm; empty when none.
  Q_PROPERTY(QVariantMap question READ question_q NOTIFY changed)
  // The target panel: shown, title, location, stateLine, warnings, syncNow.
  Q_PROPERTY(QVariantMap target READ target_q NOTIFY changed)
  Q_PROPERTY(bool setUp READ set_up_shown NOTIFY changed)
  // The form: shown, kind (0 folder, 1 WebDAV), folderPath, address, user,
  // allowHttp, httpWarning, trust (the fingerprint's lines), cancellable,
  // disconnect.
  Q_PROPERTY(QVariantMap form READ form_q NOTIFY changed)
  // One per device: id, name, caption, thisDevice, removed, renaming.
  Q_PROPERTY(QVariantList devices READ devices_q NOTIFY changed)
  Q_PROPERTY(bool devicesShown READ devices_shown NOTIFY changed)
  // "Add device" is offered with a target; its explanation is open.
  Q_PROPERTY(bool addDeviceShown READ add_device_shown NOTIFY changed)
  Q_PROPERTY(bool addDeviceHelp READ add_device_help NOTIFY changed)
  Q_PROPERTY(QString renameText READ rename_text NOTIFY changed)
  // Joining the vault the target holds: shown, method (0 recovery words,
  // 1 vault password), offerMethod (the target takes both), asking (a question waits first), step ("secret",
  // "waiting", "verify"), and with a link its text, qrSide, qrRuns
  // ([column, row, length] each) and, once a member answered, the code
  // ("123 456"); it takes the place of the target, set-up and form.
  Q_PROPERTY(QVariantMap join READ join_q NOTIFY changed)
  // After a removal: title, downloaded, keys (one line per host of the
  // device-key removal), keysError, the steps left (vaultKeys, only while the
  // replacement is offered, recovery, password, storage) and replace (the
  // replacement's button shown); empty when none.
  Q_PROPERTY(QVariantMap removal READ removal_q NOTIFY changed)
  // The removal question, drawn in the row of the device it is about:
  // deviceId, title, newKey, readable, removeKeys, removeKeysOn,
  // replaceKeys, replaceKeysOn; empty while none is open.
  Q_PROPERTY(QVariantMap removeQuestion READ remove_question_q NOTIFY changed)
  // The replacement of a departed device's keys: title, body, keys (the plan:
  // name, fingerprint, hosts, unknown, certificates), results (state,
  // fingerprint, hosts, certificates), running, runningText, doneText,
  // startText (empty: no start), closeText (empty: no close); empty when none.
  Q_PROPERTY(QVariantMap replacement READ replacement_q NOTIFY changed)
  // The other departed devices with keys not replaced yet: one line each.
  Q_PROPERTY(QVariantList unfinished READ unfinished_q NOTIFY changed)
  // The vault password changed on another device: shown, title, body,
  // currentLabel, nextLabel, apply; empty while the sync does not ask for it.
  Q_PROPERTY(QVariantMap newPassword READ new_password_q NOTIFY changed)
  // How the vault is protected (empty when not loaded): recoveryState,
  // showRecovery, regenerate (the button), asking (the regenerate question
  // open), mode, passwordButton.
  Q_PROPERTY(QVariantMap protection READ protection_q NOTIFY changed)
  // The devices' keys that hosts lack (hidden while a join is open): shown,
  // title, how, install (the button's label), keys (one per key: index, text,
  // fingerprint), results (one line per host of the last install: label and
  // outcome).
  Q_PROPERTY(QVariantMap deviceKeys READ device_keys_q NOTIFY changed)
  // The vault is locked: the page shows the introduction with the unlock
  // button, which says whether it opens the vault or makes the first one.
  Q_PROPERTY(bool lockedIntro READ locked_intro NOTIFY changed)
  Q_PROPERTY(QString unlockLabel READ unlock_label NOTIFY changed)

public:
  using WallClock = std::function<std::int64_t()>;  // ms since 1970
  SyncPage(WindowParts<WaitLayer, CoreActions> window, std::unique_ptr<SyncBackend> backend, WallClock wall = {},
           QObject* parent = nullptr);
  ~SyncPage() override;

  // The view came (the section was chosen): the state made when absent, then
  // a load. The view went: the state, its loads and a pending join go.
  Q_INVOKABLE void enter();
  Q_INVOKABLE void leave();
  Q_INVOKABLE void reload();

  Q_INVOKABLE void show_form();
  Q_INVOKABLE void cancel_form();
  Q_INVOKABLE void set_kind(int kind);
  Q_INVOKABLE void set_folder_path(const QString& path);
  // The folder chooser's answer (a file:// address); bytes kept as chosen.
  Q_INVOKABLE void folder_chosen(const QUrl& url);
  Q_INVOKABLE void folder_choice_failed();
  Q_INVOKABLE void set_address(const QString& address);
  Q_INVOKABLE void set_user(const QString& user);
  Q_INVOKABLE void set_allow_http(bool allow);
  Q_INVOKABLE void attach_password(korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void connect_target();
  Q_INVOKABLE void confirm_question();
  Q_INVOKABLE void cancel_question();
  Q_INVOKABLE void sync_now();
  Q_INVOKABLE void ask_disconnect();
  Q_INVOKABLE void start_rename(int index);
  Q_INVOKABLE void set_rename_text(const QString& name);
  Q_INVOKABLE void save_rename();
  Q_INVOKABLE void cancel_rename();
  // "Add device": opens or closes how another device joins.
  Q_INVOKABLE void toggle_add_device_help();
  // A device's remove button (not this device's): the question first, with
  // its two choices (its key off the hosts, the vault keys it could read
  // replaced).
  Q_INVOKABLE void ask_remove(int index);
  Q_INVOKABLE void set_remove_keys(bool on);
  Q_INVOKABLE void set_replace_keys(bool on);
  Q_INVOKABLE void confirm_remove();
  Q_INVOKABLE void cancel_remove();
  Q_INVOKABLE void dismiss_removal();
  // The replacement panel: opened from the removal's summary, started (or
  // continued), closed.
  Q_INVOKABLE void open_replacement();
  Q_INVOKABLE void start_replacement();
  Q_INVOKABLE void close_replacement();
  // An unfinished line's "Continue replacing": its plan in the panel.
  Q_INVOKABLE void continue_replacement(int index);
  // A listed device key's "Install now": put on the hosts that lack it, from this device.
  Q_INVOKABLE void install_device_key(int index);
  // Keys or hosts of the vault changed here (a replacement, a run of Sync now): the host view reads them again.
  std::function<void()> on_hosts_changed;
  // This device joined another vault: the host view reads the joined vault and says what it holds.
  std::function<void()> on_joined;
  // Each status the page reads (the sidebar's attention follows it).
  std::function<void(const cs::SyncStatusView&)> on_status;
  // A status the engine published (its own runs too): shown as it comes, so
  // a run that ended is not still said to run.
  void status_seen(const cs::SyncStatusView& status);
  Q_INVOKABLE void set_join_method(int method);
  Q_INVOKABLE void attach_join_secret(korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void attach_local_password(korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void join_submit();
  Q_INVOKABLE void join_cancel();
  // The device link: this device's code shown (a new one each time), the
  // way back to the secret, and the answer to the six digits both devices show.
  Q_INVOKABLE void show_code();
  Q_INVOKABLE void no_other_device();
  Q_INVOKABLE void codes_match();
  Q_INVOKABLE void codes_differ();
  // The recovery key and vault password blocks. Showing the words and
  // changing the password are the security settings' (on_security opens
  // them); a new recovery key is made here, then shown and confirmed there.
  Q_INVOKABLE void ask_regenerate();
  Q_INVOKABLE void cancel_regenerate();
  Q_INVOKABLE void regenerate();
  Q_INVOKABLE void open_security();
  // "Show recovery key": the security settings with the words shown.
  Q_INVOKABLE void show_recovery_words();
  // The recovery words were confirmed on the security settings. A target the
  // page was setting when it asked for them is connected again: at once when
  // the page is shown, else when it next opens. True when one was waiting
  // (the window then brings the page back).
  bool recovery_confirmed();
  // The settings closed or the vault locked: a target kept for the words' return goes.
  void drop_kept_target();
  // The new-password panel: its two fields (the password this device knew,
  // the new one) and the button that takes the new one here.
  Q_INVOKABLE void attach_current_password(korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void attach_next_password(korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void apply_new_password();
  // The security settings; `words`: with the recovery words shown at once.
  std::function<void(bool words)> on_security;
  // The introduction's button; the window's lock screen asks.
  Q_INVOKABLE void unlock();
  std::function<void()> on_unlock;

  bool is_open() const { return state_.has_value(); }
  bool loaded() const { return state_ && state_->loaded; }
  QString error_q() const;
  QString message_q() const;
  QVariantMap question_q() const;
  QVariantMap target_q() const;
  bool set_up_shown() const;
  QVariantMap form_q() const;
  QVariantList devices_q() const;
  bool devices_shown() const;
  // The rows of the device list, in the order shown: removed devices are left
  // out and this computer comes first. Row indexes from the view go through it.
  std::vector<const cs::DeviceSummary*> device_rows() const;
  const cs::DeviceSummary* device_row(int index) const;
  bool add_device_shown() const { return state_ && state_->target.kind != cs::SyncTargetView::Kind::none; }
  bool add_device_help() const { return state_ && state_->add_device_help; }
  QString rename_text() const;
  bool locked_intro() const { return state_ && state_->locked; }
  QString unlock_label() const;
  QVariantMap join_q() const;
  QVariantMap removal_q() const;
  QVariantMap remove_question_q() const;
  QVariantMap replacement_q() const;
  QVariantList unfinished_q() const;
  QVariantMap protection_q() const;
  QVariantMap new_password_q() const;
  QVariantMap device_keys_q() const;
  bool new_password_asked() const;

  // For tests: the connect request last sent, and the state's presence.
  const std::optional<ConnectRequest>& pending_connect() const;

signals:
  void changed();

private:
  struct Question {
    enum class Kind : std::uint8_t { certificate, certificate_changed, disconnect, merge, remove, recovery_first } kind = Kind::disconnect;
    std::string fingerprint, pinned, presented;
    std::string device_id, device_name;  // remove
    std::uint32_t host_count = 0, key_count = 0;
    bool remove_keys = true, replace_keys = false;
  };
  struct Removal {
    std::string device_id, name;
    std::vector<HostKeyResult> keys;
    std::optional<std::string> keys_error;
    bool offer_replace = false;  // the summary's "Replace keys"
  };
  struct Replacement {
    std::string device_id, device_name;
    std::vector<ReplacementKey> plan;
    std::vector<ReplacedKey> results;
    bool running = false;
  };
  struct Form {
    FormInput input;
    bool cancellable = false;
  };
  struct Link {
    std::string text;
    QrImage qr;
    std::optional<std::uint32_t> code;  // a member answered
  };
  struct State {
    std::optional<cs::SyncStatusView> status;
    cs::SyncTargetView target;
    std::vector<cs::DeviceSummary> devices;
    std::optional<std::string> error, message;
    std::optional<Form> form;
    std::optional<ConnectRequest> pending;
    std::optional<SecretString> pending_password;
    std::optional<Question> question;
    std::optional<std::pair<std::string, std::string>> rename;
    // The join panel's method (0 recovery words, 1 vault password), while it
    // is open; the password is offered only where the target takes it.
    std::optional<int> join;
    bool join_by_password = false;
    // The target holds another vault this device has not joined (a join cut
    // short): its join was asked for again and is being read, or the join
    // panel was left ("Sync now" offers it again).
    bool join_asked = false, join_declined = false;
    // A join went to the core (a code offered, a secret sent): leaving abandons it there.
    bool join_started = false;
    // This device's link while it is shown; none: the secret step.
    std::optional<Link> link;
    std::optional<Removal> removal;
    std::optional<Replacement> replacement;
    std::uint32_t vault_key_count = 0;
    std::vector<std::string> unfinished;
    std::vector<DeviceKey> device_keys;
    // The last install of a device key: whose key, and each host's outcome.
    std::optional<std::pair<std::string, std::vector<HostKeyResult>>> installed;
    std::optional<Protection> protection;
    bool regenerate_asked = false;
    // What a join asked to merge goes again with: the secret and local password.
    std::optional<SecretString> join_secret, join_local;
    bool add_device_help = false;
    bool loaded = false;
    bool locked = false;  // the last load found the vault locked
    bool vault_exists = true;  // locked: a vault is on this computer (none: the first is to be made)
    // "Show recovery key" left the page: the filled form outlives it.
    bool keep_target = false;
    // The connect running trusts a new certificate for the target in use,
    // with the password it has.
    bool retrust = false;
    // The certificate (its fingerprint) of a status question answered
    // "Don't connect": not asked about again until another one is shown.
    std::optional<std::string> declined;
  };
  // A target the page was setting when it asked for the recovery words: the
  // form as filled, the request and the WebDAV password (wiped with it).
  struct KeptTarget {
    Form form;
    ConnectRequest request;
    std::optional<SecretString> password;
    bool confirmed = false;
  };

  i18n::Language lang() const { return window_.language(); }
  std::optional<Question> shown_question() const;
  // A certificate refusal becomes the page's question; false for other errors.
  bool ask_certificate(const CodedError& e);
  void set_error(std::string text);
  void set_message(std::string text);
  void open_form(std::optional<std::string> fingerprint);
  void run_connect();
  void connected(Result<Connected> r);
  void disconnect();
  void run_join(bool merge);
  // The join panel for the vault the target holds (`password`: it takes the vault password too).
  void open_join(bool password);
  // A target that holds another vault the page shows no join for: the join is read again and offered.
  void offer_join_again();
  // Whether this device's copy needs a password of its own (asked beside the secret or the link's codes).
  bool local_password_asked() const;
  // The local password field taken into the state; false (the error set) when short or missing.
  bool take_local_password(bool required);
  void offer(std::optional<std::string> notice);
  void wait_for_member();
  void drop_link();
  void remove(Question q);
  void replacement_done(std::string device_id, Result<std::vector<ReplacedKey>> r);
  void plan_replacement(std::string id, std::string name);
  void repaint();
  // One action at a time: false while one runs already.
  bool begin();
  void end();
  // An action on the window's task, under its wait: `call(done)` makes the
  // backend call and hands back its handle; `cont` takes the answer unless
  // the page was left first.
  template <class R, class Call, class Cont>
  void act(Call call, Cont cont) {
    actions_.run_core_action<R>([&](auto answer) { return call(std::function<void(R)>(std::move(answer))); },
                                [this, cont = std::move(cont)](R r) mutable {
                                  end();
                                  cont(std::move(r));
                                },
                                &tasks_);
  }

  WaitLayer& window_;
  CoreActions& actions_;
  std::unique_ptr<SyncBackend> backend_;
  WallClock wall_;
  std::optional<State> state_;
  std::optional<KeptTarget> kept_;
  QPointer<CredentialField> password_, join_secret_, local_password_, current_password_, next_password_;
  SyncBackend::Held load_;
  SyncBackend::Held link_wait_;
  SyncBackend::Held join_check_;
  SyncBackend::Held replace_;
  // The sync run after a new vault password was taken: leaving the page does not stop it.
  SyncBackend::Held after_password_;
  bool busy_ = false;
  // Last: leaving, and the page's end, drop its actions while it still stands.
  TaskScope tasks_{actions_};
};

}  // namespace korvane::desktop::workspace::sync
