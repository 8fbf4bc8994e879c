#pragma once
// The keys page: every key of the vault and the certificates, the selected
// key's details (fingerprint, public line, QR code, hosts that name it and
// hosts that lack it, agent switch, rename, delete), and the panels that add
// keys: a new key, a key file, a certificate, another device's key line.
// UI thread only; the core is reached through the backend.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/workspace/hosts/host_filter.h"
#include "desktop/workspace/keys/install_picker.h"
#include "desktop/workspace/keys/key_backend.h"
#include "desktop/workspace/keys/recovery_steps.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {
class CredentialField;
}

namespace korvane::desktop::workspace::keys {

// The panels under the list; one at a time.
enum class Panel : std::uint8_t { none, new_key, import_file, certificate, device_line, rename };

// The algorithms the new-key form offers, in its order.
struct KeyTypeOption {
  const char* label_key;
  core::keyring::NewKeyType type;
  unsigned rsa_bits;
};
const std::vector<KeyTypeOption>& key_type_options();

// The platforms another device's key line can come from, in the panel's
// order: the stored text and the label key of each.
struct DevicePlatformOption {
  const char* text;
  const char* label_key;
};
const std::vector<DevicePlatformOption>& device_platform_options();

class KeysPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // Told only when the rows differ: a rebuilt row would lose the pointer resting on it.
  Q_PROPERTY(QVariantList rows READ rows_view NOTIFY rowsChanged)
  Q_PROPERTY(QVariantList certificates READ certificates_q NOTIFY changed)
  Q_PROPERTY(QString notice READ notice_q NOTIFY changed)
  Q_PROPERTY(QString countError READ count_error_q NOTIFY changed)
  Q_PROPERTY(QString selected READ selected_q NOTIFY changed)
  Q_PROPERTY(QVariantMap detail READ detail_q NOTIFY changed)
  // The selected certificate; empty when a key (or nothing) is selected.
  Q_PROPERTY(QVariantMap certDetail READ cert_detail_q NOTIFY changed)
  Q_PROPERTY(QString panel READ panel_q NOTIFY changed)
  Q_PROPERTY(QString formName READ form_name WRITE set_form_name NOTIFY changed)
  Q_PROPERTY(int formType READ form_type NOTIFY changed)
  Q_PROPERTY(QVariantList typeOptions READ type_options_q CONSTANT)
  Q_PROPERTY(int formPolicy READ form_policy NOTIFY changed)
  Q_PROPERTY(QString importPath READ import_path WRITE set_import_path NOTIFY changed)
  Q_PROPERTY(QString certLine READ cert_line WRITE set_cert_line NOTIFY changed)
  Q_PROPERTY(QString deviceLine READ device_line WRITE set_device_line NOTIFY changed)
  Q_PROPERTY(QString deviceCheck READ device_check NOTIFY changed)
  Q_PROPERTY(bool deviceChecked READ device_checked NOTIFY changed)
  // The device line's platform: an index into devicePlatforms, -1 none chosen.
  Q_PROPERTY(int devicePlatform READ device_platform NOTIFY changed)
  Q_PROPERTY(QVariantList devicePlatforms READ device_platforms_q CONSTANT)
  // The device line panel's own error line.
  Q_PROPERTY(QString deviceError READ device_error_q NOTIFY changed)
  Q_PROPERTY(QString renameText READ rename_text WRITE set_rename_text NOTIFY changed)
  Q_PROPERTY(int qrSide READ qr_side NOTIFY changed)
  // The dark modules, row by row, as runs: {row, column, length}.
  Q_PROPERTY(QVariantList qrRuns READ qr_runs NOTIFY changed)
  Q_PROPERTY(QString agentText READ agent_text NOTIFY changed)
  // The client's own agent socket: the switch, its IdentityAgent line, its error.
  Q_PROPERTY(bool agentOn READ agent_on NOTIFY changed)
  Q_PROPERTY(bool agentBusy READ agent_busy NOTIFY changed)
  Q_PROPERTY(QString agentLine READ agent_line NOTIFY changed)
  Q_PROPERTY(QString agentError READ agent_error NOTIFY changed)
  // Where the new key lives: 0 the vault, 1 this computer's TPM (when ready),
  // 2 a security key (when libfido2 has loaded).
  Q_PROPERTY(int formWhere READ form_where NOTIFY changed)
  Q_PROPERTY(bool tpmReady READ tpm_ready NOTIFY changed)
  // Why the TPM cannot take a key, as its probe said ("" while it can).
  Q_PROPERTY(QString tpmState READ tpm_state NOTIFY changed)
  Q_PROPERTY(bool formPin READ form_pin NOTIFY changed)
  Q_PROPERTY(bool securityKeysReady READ security_keys_ready NOTIFY changed)
  // libfido2 could not be loaded: the security-key actions say so.
  Q_PROPERTY(bool securityKeysMissing READ security_keys_missing NOTIFY changed)
  // A security key's algorithm: 0 ECDSA P-256, 1 Ed25519.
  Q_PROPERTY(int formSkType READ form_sk_type NOTIFY changed)
  Q_PROPERTY(bool formSkPin READ form_sk_pin NOTIFY changed)
  Q_PROPERTY(bool formResident READ form_resident NOTIFY changed)
  // The recovery words a first store waits for.
  Q_PROPERTY(QObject* recovery READ recovery_q CONSTANT)
  // Installing the selected key (or the device line's key) on hosts.
  Q_PROPERTY(QObject* install READ install_q CONSTANT)
  // The device line's key once it is in the vault: the panel offers to install it.
  Q_PROPERTY(bool deviceAdded READ device_added NOTIFY changed)
  // The key file panel puts the selected key's private half in instead of importing a key.
  Q_PROPERTY(bool privateFile READ private_file NOTIFY changed)
  // The selected key's replacement on every host: {label, running, runningText,
  // report}; the report has one line per host of the last run, "host · outcome".
  Q_PROPERTY(QVariantMap replacement READ replacement_q NOTIFY changed)

public:
  KeysPage(WindowParts<Navigation, ModalSlot, TabsSummary, CoreActions> window,
           std::unique_ptr<KeyBackend> backend, QObject* parent = nullptr);
  ~KeysPage() override;

  // The saved hosts as the host list has them now.
  std::function<std::vector<HostEntry>()> hosts;
  // A listed host's endpoint line ("user@address:port"), the hint of its button.
  std::function<std::string(const RecordId&)> endpoint_of;
  void set_recovery_check(std::shared_ptr<RecoveryCheck> check) { recovery_.set_check(std::move(check)); }
  RecoverySteps& recovery() { return recovery_; }
  QObject* recovery_q() { return &recovery_; }
  InstallPicker& install() { return install_; }
  QObject* install_q() { return &install_; }
  bool device_added() const { return device_added_.has_value(); }
  bool private_file() const { return private_for_.has_value(); }
  // A key was added, renamed or deleted: the host editor's key chooser reads them again.
  std::function<void()> on_keys_changed;
  // Seconds since the epoch, for the certificates' validity; the system's when unset.
  std::function<std::int64_t()> unix_now;
  // Writes the text to the clipboard (the window's; tests keep it).
  std::function<void(const QString&)> copy;

  // The sidebar's "Keys": the page, read again.
  Q_INVOKABLE void show();
  Q_INVOKABLE void reload();
  // The saved hosts changed: the page shown reads its data again (coverage moves).
  void hosts_changed();
  Q_INVOKABLE void select_key(const QString& id);
  // The selected key's host list unfolded, or folded again by a second click:
  // 1 the hosts that still lack it, 2 those it is verified on.
  Q_INVOKABLE void toggle_host_list(int which);
  Q_INVOKABLE void select_certificate(const QString& id);
  // The selected certificate's line to the clipboard.
  Q_INVOKABLE void copy_certificate();
  Q_INVOKABLE void open_panel(const QString& kind);
  Q_INVOKABLE void close_panel();
  Q_INVOKABLE void set_form_type(int index);
  // 0 every use, 1 once and then not for 15 minutes, 2 only when the computer is unlocked.
  Q_INVOKABLE void set_form_policy(int kind);
  Q_INVOKABLE void create();
  Q_INVOKABLE void import_file();
  // The key file panel for the selected software key's private half: a
  // public-only key is completed, a full key's half replaced by the file's.
  Q_INVOKABLE void open_private_file();
  // A private key file chosen elsewhere (the import page): the page in front,
  // its key file panel holding the path, and the import under way.
  void import_key_file(const std::string& path);
  Q_INVOKABLE void import_certificate();
  Q_INVOKABLE void check_device_line();
  // A known key is taken for installation as it is; a new one needs its
  // device's platform and is added with it.
  Q_INVOKABLE void add_device_line();
  Q_INVOKABLE void set_device_platform(int index);
  Q_INVOKABLE void copy_public(const QString& id);
  Q_INVOKABLE void toggle_qr();
  Q_INVOKABLE void toggle_agent(const QString& id);
  // The agent socket's switch; switches go one at a time, the last one asked wins.
  Q_INVOKABLE void toggle_agent_socket();
  Q_INVOKABLE void copy_agent_line();
  Q_INVOKABLE void set_form_where(int where);
  Q_INVOKABLE void set_form_pin(bool on);
  Q_INVOKABLE void set_form_sk_type(int index);
  Q_INVOKABLE void set_form_sk_pin(bool on);
  Q_INVOKABLE void set_form_resident(bool on);
  // The keys the plugged-in security key keeps, into the vault.
  Q_INVOKABLE void load_resident_keys();
  // "Install on more hosts" of the selected key: the host picker opens or closes.
  Q_INVOKABLE void toggle_install();
  Q_INVOKABLE void save_rename();
  // "Replace key" of the selected software key: asked first, then a new key
  // takes its place on every host it is deployed on and the old one goes.
  Q_INVOKABLE void ask_replace();
  QVariantMap replacement_q() const;
  Q_INVOKABLE void ask_delete();
  // A host button: the host editor on that host, back here when it closes.
  Q_INVOKABLE void edit_host(const QString& id);
  // Escape on the page: closes the open panel.
  Q_INVOKABLE void escape();
  Q_INVOKABLE QString tr(const QString& key) const;
  Q_INVOKABLE QString plural(const QString& base, int count) const;

  const std::optional<KeysPageData>& data() const { return data_; }
  const std::optional<RecordId>& selected_key() const { return selected_; }
  // Whether the 30 s redraw runs (the page is shown with certificates on it).
  bool refreshing() const { return refresh_ != nullptr; }
  Panel panel() const { return panel_; }

  bool loaded() const { return data_.has_value(); }
  // While the window waits for one of the page's actions.
  bool busy() const { return *busy_ > 0; }
  QVariantList rows_q() const;
  QVariantList rows_view() const { return rows_shown_; }
  QVariantList certificates_q() const;
  QString notice_q() const { return QString::fromStdString(notice_); }
  QString count_error_q() const { return QString::fromStdString(count_error_); }
  QString selected_q() const { return selected_ ? QString::fromStdString(selected_->to_string()) : QString(); }
  QVariantMap detail_q() const;
  QVariantMap cert_detail_q() const;
  QString panel_q() const;
  QString form_name() const { return QString::fromStdString(name_); }
  void set_form_name(const QString& v);
  int form_type() const { return type_; }
  QVariantList type_options_q() const;
  int form_policy() const { return policy_; }
  QString import_path() const { return QString::fromStdString(path_); }
  void set_import_path(const QString& v);
  QString cert_line() const { return QString::fromStdString(cert_line_); }
  void set_cert_line(const QString& v);
  QString device_line() const { return QString::fromStdString(device_line_); }
  void set_device_line(const QString& v);
  QString device_check() const { return QString::fromStdString(device_check_); }
  bool device_checked() const { return device_read_.has_value(); }
  int device_platform() const { return device_platform_; }
  QVariantList device_platforms_q() const;
  QString device_error_q() const { return QString::fromStdString(device_error_); }
  const std::optional<RecordId>& device_added_key() const { return device_added_; }
  QString rename_text() const { return QString::fromStdString(rename_); }
  void set_rename_text(const QString& v);
  int qr_side() const { return qr_ ? qr_->side : 0; }
  QVariantList qr_runs() const;
  QString agent_text() const;
  bool agent_on() const { return agent_.state != AgentSocket::State::off; }
  bool agent_busy() const { return agent_wanted_.has_value(); }
  QString agent_line() const { return QString::fromStdString(agent_.line); }
  QString agent_error() const;
  int form_where() const { return where_; }
  bool tpm_ready() const { return tpm_ready_; }
  QString tpm_state() const;
  bool form_pin() const { return pin_; }
  bool security_keys_ready() const { return sk_ready_; }
  bool security_keys_missing() const { return sk_missing_; }
  int form_sk_type() const { return sk_type_; }
  bool form_sk_pin() const { return sk_pin_; }
  bool form_resident() const { return resident_; }

signals:
  void changed();
  void rowsChanged();
  // The field that takes the keys next (an objectName of the view).
  void focus_field(const QString& name);

private:
  const KeyRow* row(const RecordId& id) const;
  // The name and policy of the form; nothing (and the notice set) when the seconds do not read.
  std::optional<vault::records::ConfirmPolicy> form_policy_value();
  void added(Result<KeyRow> r, const char* done_key);
  // Shows a failure; the panel stays open.
  void failed(const CodedError& e, const char* field);
  // One count of the page's busy state, held by an action's continuation:
  // it ends when the window's wait for it ends, or with the task unanswered.
  class BusyMark {
  public:
    explicit BusyMark(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
    BusyMark(BusyMark&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
    BusyMark& operator=(BusyMark&&) = delete;
    ~BusyMark() { end(); }
    void end() {
      if (auto c = std::exchange(count_, nullptr)) --*c;
    }

  private:
    std::shared_ptr<int> count_;
  };
  // An action on the window's task, under its wait: `start(done)` makes the
  // backend call; `cont` takes the answer in the window while the page lives.
  template <class R, class Start, class Cont>
  void act(Start start, Cont cont) {
    actions_.run_core_action<R>(std::move(start), [this, alive = std::weak_ptr<bool>(alive_), mark = BusyMark(busy_),
                                                   cont = std::move(cont)](R r) mutable {
      mark.end();
      if (alive.lock()) cont(std::move(r));
    });
    notify();
  }
  void next_agent_switch();
  void create_tpm();
  void create_security_key(bool replace_existing = false);
  void ask_replace_resident();
  // A key made in this computer's hardware or on a security key: shown selected.
  void hardware_key_made(Result<RecordId> r);
  void read_agent_socket();
  void next_socket_switch();
  void store_private();
  void replace(const RecordId& key);
  void keys_changed();
  void notify();
  // Redraws every 30 s while the page shows certificates: their validity moves with the time.
  void arm_refresh();

  Navigation& nav_;
  ModalSlot& modal_;
  CoreActions& actions_;
  std::unique_ptr<KeyBackend> backend_;
  std::optional<KeysPageData> data_;
  std::optional<RecordId> selected_;
  std::optional<RecordId> selected_cert_;
  std::shared_ptr<void> refresh_;
  std::vector<RecordId> missing_;  // of the selected key
  int host_list_ = 0;              // its unfolded host list: 0 none, 1 missing, 2 verified
  std::optional<QrImage> qr_;
  std::optional<RecordId> qr_key_;
  Panel panel_ = Panel::none;
  std::string name_, path_, cert_line_, device_line_, device_check_, rename_;
  // The read of the line as it stands (its fingerprint and the vault's keys
  // it matches); none before a check, after a failed one or an edit.
  std::optional<core::keyring::DeviceLineCheck> device_read_;
  int device_platform_ = -1;
  std::string device_error_;
  int type_ = 0, policy_ = 2;
  std::shared_ptr<int> busy_ = std::make_shared<int>(0);
  std::string notice_, count_error_;
  // Agent switches go one at a time, in the order they were asked.
  std::deque<std::pair<RecordId, bool>> agent_switches_;
  std::optional<std::pair<RecordId, bool>> in_flight_;
  AgentSocket agent_;
  // The socket switch asked and not yet applied; one call in flight at a time.
  std::optional<bool> agent_wanted_;
  bool agent_in_flight_ = false;
  bool tpm_ready_ = false;
  std::optional<std::uint8_t> tpm_status_;  // the TPM probe's last answer; none before the first
  bool sk_ready_ = false;
  bool sk_missing_ = false;
  int where_ = 0;
  bool pin_ = false;
  int sk_type_ = 0;
  bool sk_pin_ = false, resident_ = false;
  RecoverySteps recovery_;
  InstallPicker install_;
  std::optional<RecordId> device_added_;
  std::optional<RecordId> private_for_;
  bool replacing_ = false;
  // The replacement's step under way; none before the first.
  std::optional<core::keyring::ReplaceStep> replace_step_;
  // The last run's installs, each as it ended.
  std::vector<core::keyring::ReplaceStep> replace_done_;
  // What runs again once the recovery words are confirmed.
  std::function<void()> after_recovery_;
  QVariantList rows_shown_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::keys
