/*
 * Drives the known hosts page: a searchable, paged list of stored keys, an editor for new lines,
 * and the dialogs that confirm a change. Text or a file goes through run_preview, whose answer
 * opens a dialog; confirm_dialog then writes the change and reloads the list. Removal starts from
 * a row and opens its dialog in the same way. These steps go through act, which lets one run at a
 * time, while reload stays outside that limit. Answers land in listing_, dialog_, problem_ and
 * status_, from which the getters build what is shown after notify.
 */
#include "desktop/workspace/trust/known_hosts_page.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "common/display_safe.h"
#include "common/log.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::trust {
namespace {

using vault::records::KnownHostMarker;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A kind without a case of its own is drawn as an ordinary line.
QString kind_name(DialogItem::Kind k) {
  switch (k) {
    case DialogItem::Kind::heading: return QStringLiteral("heading");
    case DialogItem::Kind::muted: return QStringLiteral("muted");
    case DialogItem::Kind::danger: return QStringLiteral("danger");
    case DialogItem::Kind::key: return QStringLiteral("key");
    default: return QStringLiteral("line");
  }
}

QVariantMap dialog_map(const DialogView& v) {
  QVariantList items;
  for (const auto& i : v.items)
    items.push_back(QVariantMap{{"kind", kind_name(i.kind)}, {"name", qs(i.name)}, {"text", qs(i.text)},
                                {"caption", qs(i.caption)}, {"fingerprint", qs(i.fingerprint)}});
  return {{"kind", qs(v.kind)}, {"title", qs(v.title)}, {"confirm", qs(v.confirm)},
          {"confirmName", qs(v.confirm_name)}, {"items", items}};
}

}  // namespace

KnownHostsPage::KnownHostsPage(WindowParts<WaitLayer, Navigation, CoreActions> window,
                               std::unique_ptr<KnownHostsBackend> backend, QObject* parent)
    : QObject(parent),
      wait_layer_(window.get<WaitLayer>()),
      nav_(window.get<Navigation>()),
      actions_(window.get<CoreActions>()),
      backend_(std::move(backend)) {}

KnownHostsPage::~KnownHostsPage() = default;

// Starts a call unless another is still running, in which case it returns false and neither call
// nor then is run.
template <class R, class Call, class Then>
bool KnownHostsPage::act(Call call, Then then) {
  if (busy_) return false;
  busy_ = true;
  // The weak pointer drops an answer that arrives after the page is gone. busy_ is cleared before
  // then runs, so then may start the next action itself.
  auto done = [this, alive = std::weak_ptr<bool>(alive_), then = std::move(then)](R r) mutable {
    if (!alive.lock()) return;
    busy_ = false;
    then(std::move(r));
  };
  actions_.run_core_action<R>(std::move(call), std::move(done));
  return true;
}

void KnownHostsPage::open(const QString& search) {
  // When set, this hook takes over completely: the page here neither navigates nor loads.
  if (show_elsewhere) return show_elsewhere(search);
  nav_.show_known_hosts();
  load(search);
}

void KnownHostsPage::load(const QString& search) {
  // Opened afresh: the rows of an earlier visit are not shown as current.
  listing_.reset();
  dialog_ = std::monostate{};
  search_ = search;
  page_ = 0;
  reload();
}

// Does not take busy_, so it can follow a finished action or run beside one. The old rows stay in
// listing_ until the answer replaces them, and also when the read fails. It notifies twice: at
// once for what the caller changed, and again with the answer.
void KnownHostsPage::reload() {
  std::weak_ptr<bool> alive = alive_;
  backend_->list([this, alive](Result<kh::RowListing> r) {
    if (!alive.lock()) return;
    if (r) listing_ = std::move(*r);
    else failed(r.error());
    notify();
  });
  notify();
}

void KnownHostsPage::set_search(const QString& s) {
  // Unchanged text must not send the user back to the first page.
  if (s == search_) return;
  search_ = s;
  page_ = 0;
  notify();
}

// Gives positions in listing_->rows, not rows, so the result is only good until listing_ is
// replaced. Callers compute it afresh each time.
std::vector<std::size_t> KnownHostsPage::matches() const {
  if (!listing_) return {};
  return matching_rows(listing_->rows, search_.toStdString());
}

Paging KnownHostsPage::paging_now() const { return paging(wait_layer_.language(), matches().size(), page_); }

void KnownHostsPage::previous() {
  page_ = page_ == 0 ? 0 : page_ - 1;
  notify();
}

void KnownHostsPage::next() {
  ++page_;
  notify();
}

QVariantList KnownHostsPage::rows_q() const {
  QVariantList out;
  if (!listing_) return out;
  const auto m = matches();
  const auto p = paging(wait_layer_.language(), m.size(), page_);
  const auto lang = wait_layer_.language();
  // The index sent out counts from the top of the shown page, and ask_remove adds p.start back.
  // With p.start at 50, the row at i = 53 goes out as 3 and comes back as 53.
  for (std::size_t i = p.start; i < p.end; ++i) {
    const auto& r = listing_->rows[m[i]];
    const std::string host = display_safe(r.host), algorithm = display_safe(r.key_type);
    std::string a11y = i18n::tr(lang, "a11y.known_hosts.remove");
    i18n::replace_all(a11y, "{algorithm}", algorithm);
    i18n::replace_all(a11y, "{host}", host);
    out.push_back(QVariantMap{{"index", int(i - p.start)},
                              {"host", qs(host)},
                              {"algorithm", qs(algorithm)},
                              {"fingerprint", qs(r.fingerprint)},
                              {"marker", int(r.marker)},
                              {"markerText", qs(marker_text(lang, r.marker))},
                              {"removable", r.marker == KnownHostMarker::none},
                              {"removeName", qs(a11y)}});
  }
  return out;
}

QString KnownHostsPage::empty_text_q() const {
  // Nothing is said before the first listing arrives, so a list still loading is not called empty.
  // The full row count is passed on, which tells an empty list from a search without matches.
  if (!listing_ || !matches().empty()) return {};
  return qs(empty_text(wait_layer_.language(), listing_->rows.size(), listing_->unreadable));
}

QString KnownHostsPage::entries_text_q() const {
  if (!listing_) return {};
  return qs(entries_text(wait_layer_.language(), listing_->rows.size(), listing_->unreadable));
}

QString KnownHostsPage::unsupported_text_q() const {
  if (!listing_) return {};
  return qs(unsupported_text(wait_layer_.language(), listing_->unreadable));
}

bool KnownHostsPage::pager() const { return paging_now().pager; }
bool KnownHostsPage::can_previous() const { return paging_now().can_previous; }
bool KnownHostsPage::can_next() const { return paging_now().can_next; }
QString KnownHostsPage::range_text() const { return qs(paging_now().range); }

// Looks at the whole listing, not just the matches or the page: one marked row anywhere is enough.
bool KnownHostsPage::not_removable_hint() const {
  if (!listing_) return false;
  for (const auto& r : listing_->rows)
    if (r.marker != KnownHostMarker::none) return true;
  return false;
}

// Modes 0 and 1 are the two open editors and 2 is closed. From 0, toggling 1 switches over, and
// toggling 1 again closes. Other values are ignored.
void KnownHostsPage::toggle_editor(int mode) {
  if (mode != 0 && mode != 1) return;
  problem_.reset();
  status_.reset();
  if (mode_ == mode) return close_editor();
  mode_ = mode;
  notify();
  emit focus_editor();
}

void KnownHostsPage::close_editor() {
  // A success line written just before stays under the closed editor.
  mode_ = 2;
  problem_.reset();
  notify();
}

void KnownHostsPage::submit(const QString& text) {
  if (mode_ == 2) return;
  // The first field says whether the text is a path, and the last is set only for mode 1.
  run_preview({false, text.toStdString(), mode_ == 1});
}

void KnownHostsPage::import_file(const QString& path) {
  // A file is taken only in mode 0 and with no dialog open, since its preview would otherwise
  // replace a question still waiting for an answer.
  if (mode_ != 0 || busy_ || !std::holds_alternative<std::monostate>(dialog_)) return;
  const QUrl url(path);
  const QString local = url.isLocalFile() ? url.toLocalFile() : path;
  run_preview({true, local.toStdString(), false});
}

void KnownHostsPage::chooser_failed(const QString& detail) {
  log::logger("korvane_desktop::known_hosts")->warn("file chooser not available: {}", detail.toStdString());
  problem_ = i18n::tr(wait_layer_.language(), "security.known_hosts.chooser_failed");
  notify();
}

QUrl KnownHostsPage::chooser_folder() const {
  const QString home = QDir::homePath();
  const QString ssh = home + QStringLiteral("/.ssh");
  return QUrl::fromLocalFile(QFileInfo(ssh).isDir() ? ssh : home);
}

void KnownHostsPage::run_preview(kh::PreviewRequest request) {
  // Checked here as well as in act, so that a refused request does not wipe the messages of the
  // one running.
  if (busy_) return;
  problem_.reset();
  status_.reset();
  notify();
  using R = Result<kh::PreviewAnswer>;
  // The call holds request by reference, so it has to run before this function returns.
  act<R>([this, &request](auto answer) { backend_->preview(std::move(request), std::move(answer)); },
         [this](R r) { answered(std::move(r)); });
}

void KnownHostsPage::answered(Result<kh::PreviewAnswer> r) {
  if (!r) {
    failed(r.error());
    return notify();
  }
  // A successful preview brings a listing of its own, so the rows are refreshed even when the text
  // itself is turned down.
  listing_ = std::move(r->listing);
  if (auto* add = std::get_if<kh::AddPreview>(&r->preview)) {
    // Lines that are all stored already still open the dialog, which says so; only a text with
    // neither new nor stored entries is reported as invalid.
    if (add->fresh.empty() && add->stored.empty()) {
      problem_ = i18n::tr(wait_layer_.language(), kh::kInvalidLines);
      emit focus_editor();
    } else {
      dialog_ = AddDialog{std::move(*add)};
    }
  } else if (auto* rep = std::get_if<kh::ReplacePreview>(&r->preview)) {
    dialog_ = ReplaceDialog{std::move(*rep)};
  } else {
    // The remaining alternative is a string holding the translation key of the problem.
    problem_ = i18n::tr(wait_layer_.language(), std::get<std::string>(r->preview));
    emit focus_editor();
  }
  notify();
}

// Does not notify: the caller must do so afterwards, directly or through reload.
void KnownHostsPage::failed(const CodedError& e) {
  problem_ = error_text(wait_layer_.language(), e);
  emit focus_editor();
}

// Turns a position on the shown page back into a row, then reads the checking mode before asking,
// because the dialog's wording depends on it.
void KnownHostsPage::ask_remove(int shown_index) {
  if (!listing_ || shown_index < 0) return;
  const auto m = matches();
  const auto p = paging(wait_layer_.language(), m.size(), page_);
  const std::size_t at = p.start + std::size_t(shown_index);
  // Refuses an index from a page that has since become shorter.
  if (at >= p.end) return;
  // Copied, because listing_ may be replaced while the mode is read or the dialog is open.
  const auto row = listing_->rows[m[at]];
  if (row.marker != KnownHostMarker::none || busy_) return;
  status_.reset();
  notify();
  using R = Result<std::uint8_t>;
  act<R>([this](auto answer) { backend_->checking(std::move(answer)); },
         [this, row](R r) {
           // A failed read still asks, in the wording that promises less.
           const std::uint8_t strict = r && *r <= 1 ? *r : 2;
           dialog_ = RemoveDialog{row, strict};
           notify();
         });
}

QVariantMap KnownHostsPage::dialog_q() const {
  const auto lang = wait_layer_.language();
  if (const auto* a = std::get_if<AddDialog>(&dialog_)) return dialog_map(add_dialog(lang, a->preview));
  if (const auto* r = std::get_if<ReplaceDialog>(&dialog_)) return dialog_map(replace_dialog(lang, r->preview));
  if (const auto* d = std::get_if<RemoveDialog>(&dialog_)) return dialog_map(remove_dialog(lang, d->row, d->strict));
  return {};
}

void KnownHostsPage::cancel_dialog() {
  // Read before the reset, which erases which dialog was open. An add or replace came from the
  // editor, so focus returns there; a removal came from the list.
  const bool editor = !std::holds_alternative<RemoveDialog>(dialog_);
  dialog_ = std::monostate{};
  notify();
  if (editor) emit focus_editor();
}

// Carries out the open dialog's change. The dialog stays up until the answer arrives, and act
// refuses a second confirm meanwhile, so the change is sent once.
void KnownHostsPage::confirm_dialog() {
  std::weak_ptr<bool> alive = alive_;
  const auto lang = wait_layer_.language();
  // The editor's outcome: closed with a status line, or left open with the problem.
  // Runs in the window, the page still standing.
  auto settle = [this](std::optional<std::string> status, const CodedError* error) {
    dialog_ = std::monostate{};
    if (error) {
      failed(*error);
    } else {
      // Success closes the editor, while a failure leaves mode_ alone so the user can correct the
      // text. The old status goes first and reload comes last, as it leaves the new status line
      // standing.
      mode_ = 2;
      problem_.reset();
      status_.reset();
      if (status) pass_status(std::move(*status));
    }
    reload();
  };
  if (auto* a = std::get_if<AddDialog>(&dialog_)) {
    // A preview with only stored entries has nothing to add, so confirming it does nothing.
    if (a->preview.fresh.empty()) return;
    // More new entries than the container holds: refused as the container would.
    if (auto can = kh::addable(a->preview); !can) {
      dialog_ = std::monostate{};
      failed(can.error());
      return notify();
    }
    using R = Result<std::uint64_t>;
    // The entries are copied, not moved, because the dialog goes on showing the preview while they
    // are being added.
    if (!act<R>([this, entries = a->preview.entries](auto answer) { backend_->add(entries, std::move(answer)); },
                [settle, lang](R r) {
                  if (!r) return settle(std::nullopt, &r.error());
                  // The count comes from the write, not the preview: 0 gives the none-new text, 3
                  // the plural text for 3.
                  settle(*r == 0 ? i18n::tr(lang, "security.known_hosts.none_new")
                                 : i18n::plural(lang, "security.known_hosts.added", *r),
                         nullptr);
                }))
      return;
  } else if (auto* rep = std::get_if<ReplaceDialog>(&dialog_)) {
    // A copy, because rep points into dialog_, which settle resets before the host is used for the
    // last time.
    const std::string host = rep->preview.host;
    using R = Result<void>;
    if (!act<R>([this, host, line = rep->preview.line](auto answer) { backend_->replace(host, line, std::move(answer)); },
                [this, alive, settle, lang, host](R r) {
                  if (!r) return settle(std::nullopt, &r.error());
                  // The list shows the server whose key was replaced.
                  search_ = qs(host);
                  page_ = 0;
                  settle(i18n::tr_filled(lang, "security.known_hosts.replaced", "{host}", display_safe(host)), nullptr);
                  // Told only after a successful replace, and with the raw host, not the display
                  // form used in the status. The page is checked again because settle has notified
                  // since act's own check.
                  if (alive.lock() && key_replaced) key_replaced(host);
                }))
      return;
  } else if (auto* d = std::get_if<RemoveDialog>(&dialog_)) {
    const auto row = d->row;
    using R = Result<std::uint64_t>;
    // Removal does not use settle: it leaves the editor's mode as it was.
    if (!act<R>([this, row](auto answer) { backend_->remove(row, std::move(answer)); },
                [this, lang, row](R r) {
                  dialog_ = std::monostate{};
                  if (r) {
                    std::string t = i18n::tr(lang, "security.known_hosts.removed");
                    i18n::replace_all(t, "{algorithm}", display_safe(row.key_type));
                    i18n::replace_all(t, "{host}", display_safe(row.host));
                    pass_status(std::move(t));
                  } else {
                    // Written without pass_status, so no timer is started for it and the error
                    // stays until something else clears or replaces it.
                    status_ = error_text(lang, r.error());
                  }
                  reload();
                }))
      return;
  }
  notify();
}

void KnownHostsPage::pass_status(std::string s) {
  status_ = std::move(s);
  const auto shown = status_;
  // Clears the line after six seconds, but only if it still reads the same. If a removal is
  // reported at 0 s and an error replaces it at 3 s, this timer finds a different text at 6 s and
  // leaves the error in place.
  status_task_ = nav_.clock().after(std::chrono::seconds(6), [this, shown] {
    if (status_ != shown) return;
    status_.reset();
    notify();
  });
}

}  // namespace korvane::desktop::workspace::trust
