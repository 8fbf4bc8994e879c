// The sync page's device keys: the keys of the vault's devices that hosts
// lack, and their install from this device.
#include "common/display_safe.h"
#include "desktop/workspace/sync/sync_page.h"

namespace korvane::desktop::workspace::sync {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QVariantMap SyncPage::device_keys_q() const {
  QVariantMap m;
  if (!state_) return m;
  const auto l = lang();
  // The join panel takes the page while it is open.
  const bool shown = !state_->join && (!state_->device_keys.empty() || state_->installed);
  m["shown"] = shown;
  if (!shown) return m;
  m["title"] = qs(i18n::tr(l, "devices.keys.title"));
  m["how"] = qs(i18n::tr(l, "devices.keys.how"));
  m["install"] = qs(i18n::tr(l, "keys.row.install_now"));
  QVariantList keys;
  for (std::size_t i = 0; i < state_->device_keys.size(); ++i) {
    const auto& k = state_->device_keys[i];
    QVariantMap row;
    row["index"] = int(i);
    row["text"] = qs(missing_key_text(l, k));
    row["fingerprint"] = qs(display_safe(k.fingerprint));
    keys << row;
  }
  m["keys"] = keys;
  QVariantList results;
  if (state_->installed)
    for (const auto& h : state_->installed->second)
      results << qs(display_safe(h.host) + " \u00b7 " + key_outcome_text(l, h.outcome));
  m["results"] = results;
  return m;
}

void SyncPage::install_device_key(int index) {
  if (!state_ || state_->join || index < 0 || std::size_t(index) >= state_->device_keys.size()) return;
  if (!begin()) return;
  const auto key = state_->device_keys[std::size_t(index)];
  state_->installed.reset();
  act<Result<std::vector<HostKeyResult>>>(
      [&](auto done) { return backend_->install_device_key(key.key_id, key.hosts, std::move(done)); },
      [this, name = key.device_name](Result<std::vector<HostKeyResult>> r) {
        if (!state_) return;
        if (!r) {
          set_error(error_text(lang(), r.error()));
        } else {
          state_->error.reset();
          state_->installed.emplace(name, std::move(*r));
        }
        // Hosts that hold the key now are no longer listed.
        reload();
        repaint();
      });
  repaint();
}

}  // namespace korvane::desktop::workspace::sync
