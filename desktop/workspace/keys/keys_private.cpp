// The key file panel putting in the selected key's private half.
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/keys/keys_page.h"

namespace korvane::desktop::workspace::keys {

// Does nothing without a selected software key or while the page is busy. private_for_ then names
// the key that store_private completes.
void KeysPage::open_private_file() {
  const auto* r = selected_ ? row(*selected_) : nullptr;
  if (!r || r->key_class != vault::inventory::KeyClass::software || busy()) return;
  const auto key = r->id;
  open_panel(QStringLiteral("import"));
  private_for_ = key;
  notify();
}

void KeysPage::import_key_file(const std::string& path) {
  show();
  // Without the page on screen the import stops here, before the panel or path_ is touched.
  if (!nav_.keys_page_shown()) return;
  open_panel(QStringLiteral("import"));
  path_ = path;
  notify();
  import_file();
}

// private_for_ must be set on entry. The id is copied into the callback, so the answer is applied
// to the key it was asked for.
void KeysPage::store_private() {
  const auto key = *private_for_;
  notice_.clear();
  act<Result<void>>([&](auto done) { backend_->set_private(key, path_, std::move(done)); }, [this, key](Result<void> r) {
    // The passphrase dialog goes when the core no longer waits for it.
    modal_.show_dialog();
    // A mismatch leaves panel_ and private_for_ as they are, so another file can be tried for the
    // same key.
    if (!r && r.error().code == ErrorCode::invalid_input) {
      notice_ = i18n::tr(nav_.language(), "keys.complete_mismatch");
      return notify();
    }
    if (!r) return failed(r.error(), "import-key-path");
    panel_ = Panel::none;
    private_for_.reset();
    selected_ = key;
    notice_ = i18n::tr(nav_.language(), "keys.completed");
    keys_changed();
    notify();
  });
}

}  // namespace korvane::desktop::workspace::keys
