// The keys page's replacement of a key on every host: asked first, then run
// in the core (a new key of the same kind goes on each host, the old one's
// lines come off, the vault's uses move over, the old key goes).
#include "common/display_safe.h"
#include "core/core_texts.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/keys/install_picker.h"
#include "desktop/workspace/keys/key_rows.h"
#include "desktop/workspace/keys/keys_page.h"

namespace korvane::desktop::workspace::keys {

// Built anew on each read from replacing_, replace_step_ and replace_done_, which replace() and
// its callbacks set.
QVariantMap KeysPage::replacement_q() const {
  const auto lang = nav_.language();
  auto label = core_texts::lookup("next.replace_key",
                                  lang == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish);
  QVariantMap m;
  m.insert("label", QString::fromUtf8(label ? label->data() : "", label ? qsizetype(label->size()) : 0));
  m.insert("running", replacing_);
  std::string running = i18n::tr(lang, "devices.replace.running");
  // An unset hosts function would throw when called, so it counts as an empty list.
  const auto all = hosts ? hosts() : std::vector<HostEntry>{};
  // Empty before the first step or when the step's host is not found; the general running text
  // then stands.
  const auto named = replace_step_ ? named_hosts(all, {replace_step_->host}) : std::vector<HostRef>{};
  if (replacing_ && !named.empty()) {
    // Which host now, and how far: the installs first, then the old key's removals.
    const auto& s = *replace_step_;
    // Installed steps never get here, as progress files them in replace_done_. A second removal of
    // five hosts fills {number} with 2 and {count} with 5.
    running = i18n::tr(lang, s.kind == core::keyring::ReplaceStep::Kind::installing ? "keys.replace.installing"
                                                                                     : "keys.replace.removing");
    i18n::replace_all(running, "{host}", named.front().label);
    i18n::replace_all(running, "{number}", std::to_string(s.number));
    i18n::replace_all(running, "{count}", std::to_string(s.count));
  }
  m.insert("runningText", QString::fromStdString(running));
  QVariantList report;
  for (const auto& s : replace_done_) {
    // A host that is no longer found keeps its line, under its id instead of its label.
    const auto host = named_hosts(all, {s.host});
    report.push_back(QString::fromStdString((host.empty() ? s.host.to_string() : host.front().label) + " · " +
                                            install_outcome_text(lang, s.installed) + " " +
                                            sign_in_check_text(lang, s.checked)));
  }
  m.insert("report", report);
  return m;
}

void KeysPage::ask_replace() {
  const auto* r = selected_ ? row(*selected_) : nullptr;
  // Only a software key with its private half in the vault is offered, and not while another
  // replacement runs.
  if (!r || replacing_ || r->key_class != vault::inventory::KeyClass::software || r->public_only) return;
  const auto lang = nav_.language();
  ModalDialog d;
  d.kind = DialogKind::Ordinary;
  d.title = i18n::tr(lang, "devices.replace.title") + ": " + display_safe(r->name);
  d.body = r->deployed_on.empty() ? i18n::tr(lang, "devices.replace.no_hosts")
                                  : i18n::plural(lang, "devices.replace.hosts", r->deployed_on.size());
  d.confirm_key = "devices.replace.start";
  std::weak_ptr<bool> alive = alive_;
  // The dialog outlives this call, so it keeps a copy of the id, and replace() looks the row up
  // again.
  d.on_confirm = [this, alive, key = r->id](Workspace&) {
    if (alive.lock()) replace(key);
  };
  modal_.raise_dialog(std::move(d));
  nav_.notify();
}

void KeysPage::replace(const RecordId& key) {
  const auto* r = row(key);
  // Checked again because the key may have gone, or a run begun, while the question stood open.
  if (!r || replacing_) return;
  // Set before act(), whose notify() then already shows the run, and because progress drops steps
  // while it is false.
  replacing_ = true;
  replace_step_.reset();
  replace_done_.clear();
  notice_.clear();
  std::weak_ptr<bool> alive = alive_;
  auto progress = [this, alive](const core::keyring::ReplaceStep& s) {
    // alive comes first: with the page gone, replacing_ must not be read.
    if (!alive.lock() || !replacing_) return;
    // Finished installs pile up for the report, while any other step overwrites the one before it
    // as the current step.
    if (s.kind == core::keyring::ReplaceStep::Kind::installed) replace_done_.push_back(s);
    else replace_step_ = s;
    notify();
  };
  using R = Result<core::keyring::KeyReplaced>;
  // The continuation copies key and name, since the answer can come after this call has returned.
  // act() runs it only while the page lives.
  act<R>([&](auto answer) { backend_->replace(key, r->name, install_.live_sessions(), std::move(progress), std::move(answer)); },
         [this, key, name = r->name](R done) {
                      // Cleared on success and failure alike, so a late step is ignored and a new
                      // run can start.
                      replacing_ = false;
                      replace_step_.reset();
                      const auto lang = nav_.language();
                      if (!done) {
                        notice_ = i18n::tr_filled(lang, "devices.replace.key_failed", "{name}", display_safe(name));
                        i18n::replace_all(notice_, "{reason}", error_text(lang, done.error()));
                        // Needed after a failure too: some hosts may already have the new key.
                        keys_changed();
                        return notify();
                      }
                      notice_ = i18n::tr_filled(lang, "devices.replace.key_done", "{name}", display_safe(name)) +
                                " · " +
                                i18n::tr_filled(lang, "devices.replace.new_fingerprint", "{fingerprint}",
                                                done->fingerprint);
                      // The selection follows to the new key only if the old one is still
                      // selected; another choice made meanwhile stays.
                      if (selected_ == key) selected_ = done->new_key;
                      // The picker spoke of the old key: its report is done with.
                      if (install_.key() == key) install_.close();
                      // The comma keeps both resets under the condition, so a QR code of another
                      // key stays.
                      if (qr_key_ == key) qr_.reset(), qr_key_.reset();
                      keys_changed();
                      notify();
                    });
}

}  // namespace korvane::desktop::workspace::keys
