/*
 * Runs the keys page: it loads keys and certificates from the backend into data_, tracks the
 * selected key or certificate, and drives the forms that create, import, rename or add a key. User
 * actions change members and then call notify(), which redraws both this page and the navigation.
 * Backend replies arrive through callbacks that check the page is still alive, or through act, and
 * failed() turns form errors into a notice or a recovery step. After a change to the keys,
 * keys_changed() loads the data again, and reload() then drops selections whose record is gone.
 */
#include "desktop/workspace/keys/keys_page.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/keys/cert_detail.h"
#include "desktop/workspace/keys/key_rows.h"
#include "desktop/workspace/prompts/credential_field.h"

namespace korvane::desktop::workspace::keys {
namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
using Policy = vault::records::ConfirmPolicy;
}  // namespace

// The position in this list is the form's type index: type_options_q lists the labels in the same
// order and create() indexes it with type_. A bit count of 0 means the type takes no size.
const std::vector<KeyTypeOption>& key_type_options() {
  using T = core::keyring::NewKeyType;
  static const std::vector<KeyTypeOption> options = {
      {"keys.algorithm.ed25519", T::ed25519, 0},     {"keys.algorithm.p256", T::ecdsa_p256, 0},
      {"keys.algorithm.p384", T::ecdsa_p384, 0},     {"keys.algorithm.p521", T::ecdsa_p521, 0},
      {"keys.algorithm.rsa3072", T::rsa, 3072},      {"keys.algorithm.rsa4096", T::rsa, 4096},
  };
  return options;
}

// The index is what set_device_platform receives, while `text` is the value handed to the backend.
// Reordering changes only the indexes, not what is passed on for a platform.
const std::vector<DevicePlatformOption>& device_platform_options() {
  static const std::vector<DevicePlatformOption> options = {
      {"linux", "common.platform.linux"},     {"macos", "common.platform.macos"},
      {"windows", "common.platform.windows"}, {"ios", "common.platform.ios"},
      {"ipados", "common.platform.ipados"},   {"android", "common.platform.android"},
      {"fire_os", "common.platform.fire_os"},
  };
  return options;
}

// install_ is built from *backend_, so backend_ has to be initialised before it. The callbacks set
// here capture `this` and read page state when they run, so they see the current rows and
// language.
KeysPage::KeysPage(WindowParts<Navigation, ModalSlot, TabsSummary, CoreActions> window,
                   std::unique_ptr<KeyBackend> backend, QObject* parent)
    : QObject(parent),
      nav_(window.get<Navigation>()),
      modal_(window.get<ModalSlot>()),
      actions_(window.get<CoreActions>()),
      backend_(std::move(backend)),
      recovery_([&nav = window.get<Navigation>()] { return nav.language(); }),
      install_(window.get<TabsSummary>(), *backend_) {
  install_.saved_hosts = [this] { return hosts ? hosts() : std::vector<HostEntry>{}; };
  // A hardware key is its device's: the review names that device first.
  install_.origin = [this](const RecordId& key) {
    // Stays empty for a key that is not loaded or has no device name. Otherwise the device line
    // comes first, and a tpm2 key gets a second line.
    std::vector<std::string> out;
    const auto* r = row(key);
    if (!r || !r->device_name) return out;
    const auto lang = nav_.language();
    out.push_back(i18n::tr_filled(lang, "keys.install.origin", "{device}", display_safe(*r->device_name)));
    if (r->backend == vault::records::HardwareBackend::tpm2) out.push_back(i18n::tr(lang, "common.key_in_tpm"));
    return out;
  };
  // Coverage moves once the key is on a host.
  install_.on_installed = [this] { reload(); };
  QObject::connect(&install_, &InstallPicker::changed, this, [this] { emit changed(); });
  recovery_.on_confirmed = [this] {
    // The exchange empties after_recovery_ before the retry runs, so a retry that fails for the
    // same reason can store a new one without it being wiped afterwards.
    if (auto again = std::exchange(after_recovery_, nullptr)) again();
  };
  QObject::connect(&recovery_, &RecoverySteps::changed, this, [this] { notify(); });
  QObject::connect(this, &KeysPage::changed, this, [this] {
    // changed fires for each typed character, so the rows are compared first and rowsChanged goes
    // out only when they really differ.
    auto now = rows_q();
    if (now == rows_shown_) return;
    rows_shown_ = std::move(now);
    emit rowsChanged();
  });
}

KeysPage::~KeysPage() = default;

QString KeysPage::tr(const QString& key) const { return q(i18n::tr(nav_.language(), key.toStdString())); }
QString KeysPage::plural(const QString& base, int count) const {
  // A negative count would turn into a huge number in the unsigned cast, so it is raised to 0
  // first.
  return q(i18n::plural(nav_.language(), base.toStdString(), static_cast<std::uint64_t>(std::max(count, 0))));
}

// Tells the navigation as well as the page. The text setters emit only changed, as typing concerns
// this page alone.
void KeysPage::notify() {
  emit changed();
  nav_.notify();
}


// Clearing the notice, loading and moving the focus wait until the navigation really shows the
// page, so a parked request leaves the page state as it was.
void KeysPage::show() {
  nav_.show_keys();
  if (!nav_.keys_page_shown()) return;  // parked behind the unsaved-changes question
  notice_.clear();
  reload();
  emit focus_field(QStringLiteral("keys-page"));
}

// Replaces data_ as a whole once the backend answers, then checks each selection against the new
// data. A successful load leaves notice_ alone, so a message set just before the reload, such as
// "imported", stays visible.
void KeysPage::reload() {
  // The callback may run after the page is destroyed. The weak pointer does not keep alive_ going,
  // so lock() fails then and no member is touched.
  std::weak_ptr<bool> alive = alive_;
  backend_->load(true, [this, alive](Result<KeysPageData> r) {
    if (!alive.lock()) return;
    if (!r) {
      // The page keeps what it showed.
      notice_ = error_text(nav_.language(), r.error());
      return notify();
    }
    read_agent_socket();
    count_error_ = r->missing_counts_error ? error_text(nav_.language(), *r->missing_counts_error) : std::string();
    data_ = std::move(*r);
    // A selection is only an id, so it outlives the rows it was made from; one whose certificate
    // is no longer listed is dropped here.
    if (selected_cert_ && !std::any_of(data_->certificates.begin(), data_->certificates.end(),
                                       [&](const auto& c) { return c.id == *selected_cert_; }))
      selected_cert_.reset();
    arm_refresh();
    // Runs after data_ is replaced, because row() searches the new list. The missing hosts belong
    // to the selected key and go with it.
    if (selected_ && !row(*selected_)) {
      selected_.reset();
      missing_.clear();
    }
    if (qr_key_ && !row(*qr_key_)) {
      qr_.reset();
      qr_key_.reset();
    }
    if (selected_) {
      // The key is captured with the request. If the user selects another key before the answer
      // comes, the hosts of the earlier key are not shown under the new one.
      backend_->missing_hosts(*selected_, [this, alive, key = *selected_](Result<std::vector<RecordId>> m) {
        if (!alive.lock() || selected_ != key) return;
        if (m) missing_ = std::move(*m);
        notify();
      });
    }
    notify();
  });
}

// Used after the keys themselves change: it reloads this page and then tells the listener, if one
// is set.
void KeysPage::keys_changed() {
  reload();
  if (on_keys_changed) on_keys_changed();
}

// Does nothing while the page is hidden, since show() loads afresh anyway.
void KeysPage::hosts_changed() {
  if (nav_.keys_page_shown()) reload();
}

// The pointer leads into data_->keys and is good only until the next load replaces data_.
// Callbacks therefore capture the id and look the row up again. Null means no data yet or no such
// key.
const KeyRow* KeysPage::row(const RecordId& id) const {
  if (!data_) return nullptr;
  auto it = std::find_if(data_->keys.begin(), data_->keys.end(), [&](const KeyRow& r) { return r.id == id; });
  return it == data_->keys.end() ? nullptr : &*it;
}

// Ignores an id that does not parse or is not loaded. The missing hosts are asked for on each
// call, even for the key already selected, which brings that list up to date.
void KeysPage::select_key(const QString& id) {
  auto key = RecordId::parse(id.toStdString());
  if (!key || !row(*key)) return;
  // Only a move to another key resets what belonged to the old one. Its rename form closes too,
  // because save_rename acts on selected_ and would otherwise give the typed name to the new key.
  if (selected_ != key) {
    missing_.clear();
    host_list_ = 0;
    if (panel_ == Panel::rename) panel_ = Panel::none;
    install_.close();
  }
  selected_cert_.reset();
  selected_ = *key;
  if (qr_key_ != selected_) {
    qr_.reset();
    qr_key_.reset();
  }
  std::weak_ptr<bool> alive = alive_;
  backend_->missing_hosts(*key, [this, alive, key = *key](Result<std::vector<RecordId>> m) {
    if (!alive.lock() || selected_ != key) return;
    if (m) missing_ = std::move(*m);
    else notice_ = error_text(nav_.language(), m.error());
    notify();
  });
  notify();
}

// One value holds which list is open: 0 for none, 1 or 2 for a list. Calling with the open one
// closes it, so 1 then 1 ends at 0, while 1 then 2 switches to the second.
void KeysPage::toggle_host_list(int which) {
  if (which != 1 && which != 2) return;
  host_list_ = host_list_ == which ? 0 : which;
  notify();
}

// The id is checked against the loaded certificates before anything is cleared, so an unknown id
// leaves the key selection in place. A rename form closes because it needs a selected key.
void KeysPage::select_certificate(const QString& id) {
  auto cert = RecordId::parse(id.toStdString());
  if (!cert || !data_) return;
  const auto& certs = data_->certificates;
  if (std::none_of(certs.begin(), certs.end(), [&](const auto& c) { return c.id == *cert; })) return;
  selected_.reset();
  missing_.clear();
  qr_.reset();
  qr_key_.reset();
  if (panel_ == Panel::rename) panel_ = Panel::none;
  install_.close();
  selected_cert_ = *cert;
  notice_.clear();
  notify();
}

void KeysPage::copy_certificate() {
  if (!selected_cert_ || !data_ || !copy) return;
  for (const auto& c : data_->certificates)
    if (c.id == *selected_cert_) copy(q(core::keyring::certificate_line(c)));
}

// Redraws the page every 30 seconds while it is shown and has certificates, without loading data.
// When either condition fails the timer is dropped; a later reload() starts it again.
void KeysPage::arm_refresh() {
  if (!nav_.keys_page_shown() || !data_ || data_->certificates.empty()) {
    refresh_.reset();
    return;
  }
  // A timer already running is kept, so frequent reloads do not push the next redraw back.
  if (refresh_) return;
  std::weak_ptr<bool> alive = alive_;
  refresh_ = nav_.clock().after(std::chrono::seconds(30), [this, alive] {
    if (!alive.lock()) return;
    auto done = std::move(refresh_);  // this timer, kept until its call ends
    if (!nav_.keys_page_shown()) return;
    notify();
    arm_refresh();
  });
}

QString KeysPage::panel_q() const {
  switch (panel_) {
    case Panel::none: return {};
    case Panel::new_key: return QStringLiteral("new");
    case Panel::import_file: return QStringLiteral("import");
    case Panel::certificate: return QStringLiteral("certificate");
    case Panel::device_line: return QStringLiteral("device");
    case Panel::rename: return QStringLiteral("rename");
  }
  return {};
}

// An unknown kind, or "rename" without a loaded selected key, leaves the current panel and its
// text untouched, because the check on Panel::none comes before any reset.
void KeysPage::open_panel(const QString& kind) {
  const std::string k = kind.toStdString();
  Panel next = Panel::none;
  const char* field = nullptr;
  if (k == "new") next = Panel::new_key, field = "new-key-name";
  else if (k == "import") next = Panel::import_file, field = "import-key-path";
  else if (k == "certificate") next = Panel::certificate, field = "certificate-line";
  else if (k == "device") next = Panel::device_line, field = "device-line";
  else if (k == "rename" && selected_ && row(*selected_)) next = Panel::rename, field = "rename-key-field";
  if (next == Panel::none) return;
  // Every opening starts from an empty form.
  recovery_.close();
  after_recovery_ = nullptr;
  panel_ = next;
  device_added_.reset();
  private_for_.reset();
  install_.close();
  name_.clear();
  path_.clear();
  cert_line_.clear();
  device_line_.clear();
  device_check_.clear();
  device_read_.reset();
  // -1 means no platform is chosen yet; add_device_line asks for one before it adds a new key.
  device_platform_ = -1;
  device_error_.clear();
  type_ = 0;
  // Index 2 is confirmation on device unlock, see form_policy_value.
  policy_ = 2;
  if (next == Panel::rename) rename_ = row(*selected_)->name;
  notice_.clear();
  notify();
  emit focus_field(QString::fromLatin1(field));
}

// The typed fields stay as they are, since open_panel clears them. Dropping after_recovery_ keeps
// a store that waited for the recovery words from running after its panel is gone.
void KeysPage::close_panel() {
  if (panel_ == Panel::none) return;
  recovery_.close();
  after_recovery_ = nullptr;
  panel_ = Panel::none;
  // The install picker is closed only if this panel opened it for an added device key; one opened
  // from the key's details stays.
  if (device_added_) install_.close();
  device_added_.reset();
  private_for_.reset();
  device_error_.clear();
  notice_.clear();
  notify();
  emit focus_field(QStringLiteral("keys-page"));
}

void KeysPage::escape() { close_panel(); }

// Like the other text setters, it returns early on an equal value, so a field that writes back
// what it was given does not set off another changed signal.
void KeysPage::set_form_name(const QString& v) {
  if (name_ == v.toStdString()) return;
  name_ = v.toStdString();
  emit changed();
}
void KeysPage::set_import_path(const QString& v) {
  if (path_ == v.toStdString()) return;
  path_ = v.toStdString();
  emit changed();
}
void KeysPage::set_cert_line(const QString& v) {
  if (cert_line_ == v.toStdString()) return;
  cert_line_ = v.toStdString();
  emit changed();
}
void KeysPage::set_device_line(const QString& v) {
  if (device_line_ == v.toStdString()) return;
  device_line_ = v.toStdString();
  // A check stands for the line it read only.
  device_read_.reset();
  device_check_.clear();
  emit changed();
}
void KeysPage::set_rename_text(const QString& v) {
  if (rename_ == v.toStdString()) return;
  rename_ = v.toStdString();
  emit changed();
}

// The range check here is what lets create() index the type list with type_ directly.
void KeysPage::set_form_type(int index) {
  if (index < 0 || std::size_t(index) >= key_type_options().size()) return;
  type_ = index;
  notify();
}

void KeysPage::set_form_policy(int kind) {
  if (kind < 0 || kind > 2) return;
  policy_ = kind;
  notify();
}

QVariantList KeysPage::type_options_q() const {
  QVariantList out;
  for (const auto& o : key_type_options()) out.push_back(q(i18n::tr(nav_.language(), o.label_key)));
  return out;
}

// Maps the form's index to a policy: 0 is every use, 1 is timed with kConfirmOnceSeconds (900),
// and the rest, in practice 2, is on device unlock.
std::optional<Policy> KeysPage::form_policy_value() {
  if (policy_ == 0) return Policy::every_use();
  if (policy_ == 1) return Policy::timed(kConfirmOnceSeconds);
  return Policy::device_unlock();
}

// Handles a failed form action by error code and open panel. The first two cases return early
// because they move the user elsewhere; the others set a notice, and the focus then goes to
// `field` unless it is null.
void KeysPage::failed(const CodedError& e, const char* field) {
  const auto lang = nav_.language();
  // The vault stores no secret before its recovery words are confirmed: the
  // panel walks through them and then stores again.
  if (e.code == ErrorCode::permission_denied && (panel_ == Panel::new_key || panel_ == Panel::import_file) &&
      recovery_.available()) {
    // The panel stays open with its fields filled, so the stored call reads the same input again
    // once recovery_ reports the words confirmed.
    after_recovery_ = panel_ == Panel::new_key ? std::function<void()>([this] { create(); })
                                               : std::function<void()>([this] { import_file(); });
    notice_.clear();
    recovery_.open();
    notify();
    emit focus_field(QStringLiteral("show-recovery"));
    return;
  }
  if (e.code == ErrorCode::already_exists && panel_ == Panel::import_file && e.details.contains("key_id")) {
    // The file's key is in the vault already: that key is shown, nothing is imported.
    panel_ = Panel::none;
    // Set before select_key, which may replace it later if asking for the missing hosts fails. If
    // the id is not among the loaded rows, select_key does nothing and the notify() below still
    // shows the notice.
    notice_ = i18n::tr(lang, "keys.device_line.known");
    select_key(QString::fromStdString(e.details.at("key_id")));
    notify();
    emit focus_field(QStringLiteral("keys-page"));
    return;
  }
  if (e.code == ErrorCode::already_exists) notice_ = i18n::tr(lang, "keys.device_line.known");
  else if (e.code == ErrorCode::invalid_input && panel_ == Panel::rename) notice_ = i18n::tr(lang, "keys.invalid_name");
  else if (e.code == ErrorCode::invalid_input && panel_ == Panel::new_key) notice_ = i18n::tr(lang, "keys.invalid_name");
  else if (e.code == ErrorCode::user_cancelled || e.code == ErrorCode::cancelled) notice_.clear();
  else if (panel_ == Panel::import_file && e.code == ErrorCode::invalid_input) notice_ = i18n::tr(lang, "keys.import.not_a_key");
  else if (panel_ == Panel::import_file && e.code == ErrorCode::not_found) notice_ = i18n::tr(lang, "keys.import.no_file");
  else if (panel_ == Panel::import_file && e.code == ErrorCode::key_unavailable)
    notice_ = i18n::tr(lang, "keys.import.wrong_passphrase");
  else notice_ = error_text(lang, e);
  notify();
  if (field) emit focus_field(QString::fromLatin1(field));
}

// where_ picks the route: 1 and 2 go to their own functions, any other value creates the key from
// the type and policy fields below.
void KeysPage::create() {
  if (panel_ != Panel::new_key || busy()) return;
  if (where_ == 1) return create_tpm();
  if (where_ == 2) return create_security_key();
  auto policy = form_policy_value();
  if (!policy) return;
  const auto& option = key_type_options()[std::size_t(type_)];
  core::keyring::NewKey request;
  request.name = name_;
  request.policy = *policy;
  request.type = option.type;
  // For types without a size the request keeps its own default.
  if (option.rsa_bits) request.rsa_bits = option.rsa_bits;
  notice_.clear();
  act<Result<KeyRow>>([&](auto done) { backend_->create(std::move(request), std::move(done)); }, [this](Result<KeyRow> r) {
    added(std::move(r), "keys.complete");
  });
}

// When private_for_ is set, the same form stores a private key through store_private() instead of
// importing a new key.
void KeysPage::import_file() {
  if (panel_ != Panel::import_file || busy()) return;
  if (private_for_) return store_private();
  FileImport request;
  request.path = path_;
  // The file's own name stands in until the user renames the key.
  request.name = name_.empty() ? request.path.filename().string() : name_;
  notice_.clear();
  act<Result<KeyRow>>([&](auto done) { backend_->import_file(std::move(request), std::move(done)); }, [this](Result<KeyRow> r) {
    // The passphrase dialog goes when the core no longer waits for it.
    modal_.show_dialog();
    added(std::move(r), "keys.imported");
  });
}

// Shared ending of create and import; the panel still open tells which field gets the focus on
// failure, so it must be read before it is closed.
void KeysPage::added(Result<KeyRow> r, const char* done_key) {
  if (!r) return failed(r.error(), panel_ == Panel::new_key ? "new-key-name" : "import-key-path");
  panel_ = Panel::none;
  // Set directly, because select_key would refuse an id that is not loaded yet. row() finds it
  // once the reload started by keys_changed() has answered.
  selected_ = r->id;
  missing_.clear();
  notice_ = i18n::tr(nav_.language(), done_key);
  keys_changed();
  notify();
  emit focus_field(QStringLiteral("keys-page"));
}

void KeysPage::import_certificate() {
  if (panel_ != Panel::certificate || busy()) return;
  notice_.clear();
  const std::string name = name_.empty() ? i18n::tr(nav_.language(), "keys.cert.default_name") : name_;
  act<Result<RecordId>>([&](auto done) { backend_->import_certificate(name, cert_line_, std::move(done)); },
                        [this](Result<RecordId> r) {
    if (!r) return failed(r.error(), "certificate-line");
    panel_ = Panel::none;
    notice_ = i18n::tr(nav_.language(), "keys.cert.imported");
    // Only the page is reloaded here; on_keys_changed is not called, as no key was added.
    reload();
    notify();
  });
}

// Reads the line without storing anything. A good answer fills device_read_, which add_device_line
// requires, so a line has to pass this check before it can be added.
void KeysPage::check_device_line() {
  if (panel_ != Panel::device_line || busy()) return;
  using Check = Result<core::keyring::DeviceLineCheck>;
  act<Check>([&](auto done) { backend_->check_device_line(device_line_, std::move(done)); },
             [this, line = device_line_](Check r) {
    // An answer for older text would otherwise stand beside the new line and let that unchecked
    // line be added.
    if (line != device_line_) return notify();  // edited meanwhile
    if (!r) {
      device_check_ = i18n::tr(nav_.language(), "keys.device_line.invalid");
      device_read_.reset();
      return notify();
    }
    device_check_ = r->fingerprint;
    // For a known key the text reads as the fingerprint, " · " and the "known" message; a new key
    // shows the fingerprint alone.
    if (!r->known_ids.empty()) device_check_ += " · " + i18n::tr(nav_.language(), "keys.device_line.known");
    device_read_ = std::move(*r);
    notice_.clear();
    notify();
  });
}

// Needs a checked line and runs once per opened panel: device_added_ blocks a second add until the
// panel is closed or opened again.
void KeysPage::add_device_line() {
  if (panel_ != Panel::device_line || busy() || !device_read_ || device_added_) return;
  const std::string name = name_.empty() ? i18n::tr(nav_.language(), "keys.device_line.title") : name_;
  // Comes before the platform check, since a key the vault already holds needs no platform. If
  // several ids match, the first is used, and the typed name serves only when its row is not
  // loaded.
  if (!device_read_->known_ids.empty()) {
    // The vault has the key already: it goes onto hosts as it is stored.
    const RecordId id = device_read_->known_ids.front();
    const auto* known = row(id);
    selected_ = id;
    device_added_ = id;
    device_error_.clear();
    install_.open_for(id, known ? known->name : name);
    return notify();
  }
  if (device_platform_ < 0) {
    device_error_ = i18n::tr(nav_.language(), "keys.device_line.platform_missing");
    return notify();
  }
  device_error_.clear();
  const std::string platform = device_platform_options()[std::size_t(device_platform_)].text;
  act<Result<RecordId>>([&](auto done) { backend_->add_device_line(name, device_line_, platform, std::move(done)); },
                        [this, name](Result<RecordId> r) {
    if (!r) return failed(r.error(), "device-line");
    // The panel stays: the key can go onto hosts from here.
    selected_ = *r;
    device_added_ = *r;
    install_.open_for(*r, name);
    notice_ = i18n::tr_filled(nav_.language(), "keys.device_line.added", "{device}", display_safe(name));
    keys_changed();
    notify();
  });
}

void KeysPage::set_device_platform(int index) {
  if (panel_ != Panel::device_line || index < 0 || std::size_t(index) >= device_platform_options().size()) return;
  device_platform_ = index;
  device_error_.clear();
  notify();
}

// Same order as device_platform_options, so a position in this list is the index
// set_device_platform expects.
QVariantList KeysPage::device_platforms_q() const {
  QVariantList out;
  for (const auto& o : device_platform_options()) out.push_back(q(i18n::tr(nav_.language(), o.label_key)));
  return out;
}

void KeysPage::toggle_install() {
  const auto* r = selected_ ? row(*selected_) : nullptr;
  // An install ends in a sign-in with the key: one that can never sign is not offered.
  if (!r || r->state == vault::records::KeyState::invalidated) return;
  install_.toggle_for(r->id, r->name);
}

// Works for any loaded key, not just the selected one. Without a copy handler nothing happens, so
// the "copied" notice never appears without a copy having been requested.
void KeysPage::copy_public(const QString& id) {
  auto key = RecordId::parse(id.toStdString());
  const auto* r = key ? row(*key) : nullptr;
  if (!r || !copy) return;
  copy(q(r->public_line));
  notice_ = i18n::tr(nav_.language(), "keys.copied");
  notify();
}

void KeysPage::toggle_qr() {
  const auto* r = selected_ ? row(*selected_) : nullptr;
  if (!r) return;
  // The code shown for this key and this blob: hide it without asking the core.
  if (qr_ && qr_key_ == selected_) {
    qr_.reset();
    qr_key_.reset();
    return notify();
  }
  qr_.reset();
  qr_key_.reset();
  std::weak_ptr<bool> alive = alive_;
  // The answer counts only while the same key is selected, and qr_key_ is set together with the
  // image so that later selections can tell whose code it is.
  backend_->qr(r->id, r->public_key, [this, alive, key = r->id](Result<QrImage> img) {
    if (!alive.lock() || selected_ != key) return;
    if (!img) {
      const auto code = img.error().code;
      notice_ = code == ErrorCode::invalid_input        ? i18n::tr(nav_.language(), "keys.qr_too_long")
                : code == ErrorCode::resource_exhausted ? i18n::tr(nav_.language(), "keys.qr_unavailable")
                                                        : error_text(nav_.language(), img.error());
      return notify();
    }
    qr_ = std::move(*img);
    qr_key_ = key;
    notify();
  });
}

// Each run is a row, a starting column and a length, so the view can draw one bar per run instead
// of one cell at a time. No image gives an empty list.
QVariantList KeysPage::qr_runs() const {
  QVariantList out;
  if (!qr_) return out;
  for (const auto& run : korvane::qr_runs(*qr_))
    out.push_back(QVariantMap{{"row", run.row}, {"column", run.column}, {"length", run.length}});
  return out;
}

void KeysPage::toggle_agent(const QString& id) {
  auto key = RecordId::parse(id.toStdString());
  const auto* r = key ? row(*key) : nullptr;
  if (!r || !data_) return;
  // The list as it will be once the switches still waiting are saved: two
  // quick clicks on one key switch it on and off again.
  auto offered = data_->settings.agent_key_ids;
  for (const auto& [k, enabled] : agent_switches_) {
    std::erase(offered, k);
    if (enabled) offered.push_back(k);
  }
  if (in_flight_) {
    std::erase(offered, in_flight_->first);
    if (in_flight_->second) offered.push_back(in_flight_->first);
  }
  const bool on = std::find(offered.begin(), offered.end(), *key) == offered.end();
  // The agent never offers a key that cannot sign; switching one off stays possible.
  if (on && r->state == vault::records::KeyState::invalidated) return;
  // Refused before it is queued, so the user sees the reason at once and no request is sent.
  // Switching a key off skips this check.
  if (on && offered.size() >= core::keyring::kMaxAgentKeys) {
    notice_ =
        i18n::tr_filled(nav_.language(), "keys.agent.full", "{max}", std::to_string(core::keyring::kMaxAgentKeys));
    return notify();
  }
  agent_switches_.emplace_back(*key, on);
  next_agent_switch();
}

// Sends one switch at a time, in the order clicked. Each answer replaces the whole settings, so
// overlapping requests could let an older answer overwrite a newer one.
void KeysPage::next_agent_switch() {
  if (in_flight_ || agent_switches_.empty()) return;
  in_flight_ = agent_switches_.front();
  auto [key, on] = agent_switches_.front();
  agent_switches_.pop_front();
  std::weak_ptr<bool> alive = alive_;
  backend_->switch_agent(key, on, [this, alive](Result<vault::records::LocalSettings> r) {
    if (!alive.lock()) return;
    // Cleared before the call at the end, which would otherwise return at its first check and
    // leave the queue standing. A failed switch shows its error and the next one is still sent.
    in_flight_.reset();
    if (!r) notice_ = error_text(nav_.language(), r.error());
    else if (data_) data_->settings = std::move(*r);
    notify();
    next_agent_switch();
  });
}

// Counts the settings as last loaded or saved, so a switch still waiting does not show in the
// number yet.
QString KeysPage::agent_text() const {
  const std::size_t n = data_ ? data_->settings.agent_key_ids.size() : 0;
  auto text = i18n::tr(nav_.language(), "keys.agent.offered");
  i18n::replace_all(text, "{count}", std::to_string(n));
  i18n::replace_all(text, "{max}", std::to_string(core::keyring::kMaxAgentKeys));
  return q(text);
}

void KeysPage::save_rename() {
  if (panel_ != Panel::rename || !selected_ || busy()) return;
  act<Result<void>>([&](auto done) { backend_->rename(*selected_, rename_, std::move(done)); }, [this](Result<void> r) {
    // Handled before failed(), which would report this code as a key the vault already has. The
    // selection is dropped and the list reloaded, because the row on screen is out of date.
    if (!r && r.error().code == ErrorCode::already_exists) {
      // Changed or deleted elsewhere meanwhile.
      notice_ = i18n::tr(nav_.language(), "keys.updated_elsewhere");
      panel_ = Panel::none;
      selected_.reset();
      keys_changed();
      return notify();
    }
    if (!r) return failed(r.error(), "rename-key-field");
    panel_ = Panel::none;
    notice_.clear();
    keys_changed();
    notify();
    emit focus_field(QStringLiteral("keys-page"));
  });
}

// Only raises the question; nothing is removed until on_confirm runs.
void KeysPage::ask_delete() {
  const auto* r = selected_ ? row(*selected_) : nullptr;
  if (!r) return;
  ModalDialog d;
  d.kind = DialogKind::Ordinary;
  d.title = i18n::tr_filled(nav_.language(), "dialog.delete_item.title", "{name}", display_safe(r->name));
  d.body = i18n::tr(nav_.language(), "keys.delete.body");
  d.confirm_key = "action.delete";
  std::weak_ptr<bool> alive = alive_;
  // The id is captured when the dialog opens, so confirming deletes the key named in the title
  // even if the selection has moved since.
  d.on_confirm = [this, alive, key = r->id](Workspace&) {
    if (!alive.lock()) return;
    act<Result<void>>([&](auto answer) { backend_->remove(key, std::move(answer)); }, [this, key](Result<void> done) {
      if (!done) {
        notice_ = error_text(nav_.language(), done.error());
        return notify();
      }
      // A different key selected in the meantime stays selected, and its code stays shown.
      if (selected_ == key) selected_.reset();
      if (qr_key_ == key) qr_.reset(), qr_key_.reset();
      notice_.clear();
      keys_changed();
      notify();
    });
  };
  modal_.raise_dialog(std::move(d));
  nav_.notify();
}

void KeysPage::edit_host(const QString& id) {
  // If the navigation declines to open the editor, nothing more is done and no return target is
  // set.
  if (!RecordId::parse(id.toStdString()) || !nav_.edit_host(id.toStdString())) return;
  if (auto& ed = nav_.host_editor()) ed->return_to = ReturnTo{ReturnTo::keys, {}};
  nav_.notify();
}

}  // namespace korvane::desktop::workspace::keys
