/*
 * Runs a settings change as a chain: a method checks its input and readiness, start() opens the
 * wait, the storage call goes out, and the answer calls finish() before it updates a member and
 * the running terminals. Members such as font_size_ and cursor_ hold stored or loaded values,
 * while font_input_ and scrollback_input_ hold raw text that may not parse. The answer callbacks
 * carry a weak pointer to alive_, so an answer that comes after the page is destroyed is dropped.
 * apply_stored() loads without a wait. Theme changes meet in apply_theme(), which needs scheme_
 * and system_dark_ set first.
 */
#include "desktop/workspace/settings/terminal_page.h"

#include <array>
#include <string_view>

#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/settings/number_input.h"
#include "desktop/workspace/settings/settings_frame.h"

namespace korvane::desktop::workspace::settings {

namespace {
// An int, so that it compares directly with last_section_, where -1 stands for closed settings.
constexpr int kTerminalSection = int(SettingsSection::Terminal);

struct SchemeRow {
  Appearance value;
  std::string_view key;
};
// In the order of the page's options.
constexpr std::array<SchemeRow, 3> kSchemes = {{{Appearance::dark, "settings.appearance.dark"},
                                                {Appearance::light, "settings.appearance.light"},
                                                {Appearance::system, "settings.appearance.match_system"}}};

// One choice of cursor shape: the stored value, the text key of its label, and the character that
// sample() draws in the preview.
struct CursorRow {
  CursorStyle value;
  std::string_view key;
  std::string_view glyph;
};
// set_cursor_shape() takes an index into this table, so the order of the rows has to match the
// list on the page: index 1 stores the bar.
constexpr std::array<CursorRow, 3> kCursors = {{{CursorStyle::block, "settings.appearance.cursor_block", "\u2588"},
                                                {CursorStyle::bar, "settings.appearance.cursor_bar", "\u258F"},
                                                {CursorStyle::underline, "settings.appearance.cursor_underline", "\u2581"}}};

// Returns a reference into the constant table, which stays valid for the whole run. A value
// without a row falls back to the first one, the block, so callers need no empty case.
const CursorRow& cursor_row(CursorStyle c) {
  for (const auto& r : kCursors)
    if (r.value == c) return r;
  return kCursors[0];
}
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

bool scheme_is_dark(Appearance scheme, bool system_dark) {
  switch (scheme) {
    case Appearance::dark: return true;
    case Appearance::light: return false;
    case Appearance::system: return system_dark;
  }
  return true;
}

// Keeps references to the window's parts, which must therefore outlive the page.
TerminalSettingsPage::TerminalSettingsPage(WindowParts<WaitLayer, ModalSlot, Navigation, CoreActions> window, TerminalCalls calls,
                                           TerminalApply apply, QObject* parent)
    : QObject(parent),
      wait_layer_(window.get<WaitLayer>()),
      actions_(window.get<CoreActions>()),
      modal_(window.get<ModalSlot>()),
      nav_(window.get<Navigation>()),
      calls_(std::move(calls)),
      apply_(std::move(apply)) {
  font_input_ = QString::number(font_size_);
  // Entering the section (from the column, the palette, a link) opens the page.
  connect(&wait_layer_.events(), &WindowEvents::changed, this, [this] {
    // The changed event also comes for reasons other than a move between sections, so the section
    // is compared with the last one seen. Without this, each event would reopen the page and
    // discard typed text.
    const int now = nav_.settings_section() == kNoSettings ? -1 : int(nav_.settings_section());
    if (now == last_section_) return;
    // Recorded before open(), so that a changed event raised during open() finds the same section
    // and does not open the page again.
    last_section_ = now;
    if (now == kTerminalSection) open();
  });
  connect(&wait_layer_.events(), &WindowEvents::settingsClosed, this, [this] { cursor_list_open_ = false; });
}

TerminalSettingsPage::~TerminalSettingsPage() {
  *alive_ = false;
}

bool TerminalSettingsPage::ready() const { return wait_layer_.vault_open() && calls_.load; }

// Follows the typed text while it parses as a font size and otherwise stays at the applied size.
// With 13 applied, the text "abc" still previews at 13.
int TerminalSettingsPage::preview_size() const {
  auto typed = font_size_input(font_input_);
  return typed ? int(*typed) : font_size_;
}

QString TerminalSettingsPage::cursor_label() const {
  return qs(i18n::tr(wait_layer_.language(), cursor_row(cursor_).key));
}

QString TerminalSettingsPage::cursor_accessible() const {
  return qs(i18n::tr(wait_layer_.language(), "settings.appearance.cursor")) + QStringLiteral(" \u00B7 ") +
         cursor_label();
}

QString TerminalSettingsPage::sample() const {
  const auto& g = cursor_row(cursor_).glyph;
  return qs(i18n::tr_filled(wait_layer_.language(), "settings.appearance.sample", "{cursor}", g));
}

bool TerminalSettingsPage::busy() const { return waits_ > 0; }

QString TerminalSettingsPage::tr(const QString& key) const {
  return qs(i18n::tr(wait_layer_.language(), key.toStdString()));
}

void TerminalSettingsPage::set_notice(std::optional<std::string> n) {
  notice_ = std::move(n);
  emit changed();
}

// Shows a failed call as the notice. A null range_key means the setting has no range text of its
// own, and the general error text is used even for invalid input.
void TerminalSettingsPage::fail(const CodedError& e, const char* range_key) {
  // The vault's own check of a value: the text that names this setting.
  if (e.code == ErrorCode::invalid_input && range_key) return set_notice(i18n::tr(wait_layer_.language(), range_key));
  set_notice(error_text(wait_layer_.language(), e));
}

// The window's task ends the wait (core_actions.h); the page counts its own for busy().
void TerminalSettingsPage::start() {
  // Counted before changed() goes out, so that readers of busy() already see the wait. It is a
  // count because open() does not check busy() and can add a load while a save still runs.
  ++waits_;
  actions_.begin_action();
  cursor_list_open_ = false;
  modal_.set_popup_open(false);
  notice_.reset();
  emit changed();
}

// Answer callbacks call this before they emit changed(), so the controls are free again when the
// page rereads busy().
void TerminalSettingsPage::finish() {
  if (waits_ > 0) --waits_;
}

void TerminalSettingsPage::open() {
  cursor_list_open_ = false;
  notice_.reset();
  // Drops a size that was typed but not saved. The scrollback text stays empty until the load
  // answers, since the page keeps no applied scrollback value to show.
  font_input_ = QString::number(font_size_);
  scrollback_input_.clear();
  emit changed();
  if (!ready()) return;
  start();
  actions_.spawn_in_window<Result<TerminalValues>>([&](auto answer) { calls_.load(std::move(answer)); },
                                  [this, alive = std::weak_ptr<bool>(alive_)](Result<TerminalValues> r) {
    if (!alive.lock()) return;
    finish();
    if (r) {
      cursor_ = r->cursor;
      blink_ = r->cursor_blink;
      scrollback_input_ = QString::number(r->scrollback_lines);
    } else {
      fail(r.error(), nullptr);
    }
    emit changed();
  });
}

// Pushes the stored values into the running program without a wait or a notice: after a failed
// load, everything stays as it was. Each apply function may be empty and is tested before its
// call.
void TerminalSettingsPage::apply_stored() {
  if (!calls_.load) return;
  calls_.load([this, alive = std::weak_ptr<bool>(alive_)](Result<TerminalValues> r) {
    if (!alive.lock() || !r) return;
    font_size_ = r->font_size;
    if (apply_.font_size) apply_.font_size(font_size_);
    scheme_ = r->appearance;
    cursor_ = r->cursor;
    blink_ = r->cursor_blink;
    if (apply_.cursor_blink) apply_.cursor_blink(blink_);
    if (apply_.scrollback) apply_.scrollback(r->scrollback_lines);
    if (apply_.bell) apply_.bell(r->bell);
    apply_theme();
    // Only an open section needs its input refreshed here, because open() fills it from font_size_
    // on the next visit.
    if (nav_.settings_section() == kTerminalSection) font_input_ = QString::number(font_size_);
    emit changed();
  });
}

// Calls out only when the result differs from dark_. That starts as true, so a stored dark scheme
// makes no call at start, while a stored light one calls theme(false) once.
void TerminalSettingsPage::apply_theme() {
  const bool dark = scheme_is_dark(scheme_, system_dark_);
  if (dark == dark_) return;
  dark_ = dark;
  if (apply_.theme) apply_.theme(dark);
}

void TerminalSettingsPage::system_scheme_changed(bool dark) {
  // Remembered even while a fixed scheme is set, so that a later switch to the system's scheme
  // uses the desktop's current choice.
  system_dark_ = dark;
  if (scheme_ != Appearance::system) return;
  apply_theme();
  emit changed();
}

void TerminalSettingsPage::set_font_input(const QString& text) {
  if (text == font_input_) return;
  font_input_ = text;
  emit changed();
}

void TerminalSettingsPage::set_scrollback_input(const QString& text) {
  if (text == scrollback_input_) return;
  scrollback_input_ = text;
  emit changed();
}

// The input is checked before ready(), so a bad size gets its range notice even when nothing can
// be stored.
void TerminalSettingsPage::save_font_size() {
  if (busy()) return;
  auto size = font_size_input(font_input_);
  if (!size) {
    set_notice(i18n::tr(wait_layer_.language(), "settings.appearance.font_size_range"));
    emit focusRequested(QStringLiteral("font-size-input"));
    return;
  }
  if (!ready()) return;
  start();
  // The first lambda captures by reference and must run before this method returns. The second one
  // outlives the method, so it holds its own copy of the size.
  actions_.spawn_in_window<Result<void>>([&](auto answer) { calls_.set_font_size(*size, std::move(answer)); },
                                  [this, size = *size, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    finish();
    if (r) {
      // The same size again is stored, and touches no view.
      if (size != font_size_) {
        font_size_ = size;
        if (apply_.font_size) apply_.font_size(size);
      }
    } else {
      fail(r.error(), "settings.appearance.font_size_range");
    }
    emit changed();
    emit focusRequested(QStringLiteral("font-size-input"));
  });
}

// The index is a row of kSchemes, not an Appearance value: 2 selects the system's scheme. The
// scheme changes only after the store succeeds, so a failure leaves the theme alone.
void TerminalSettingsPage::set_color_scheme(int index) {
  if (index < 0 || std::size_t(index) >= kSchemes.size() || !ready() || busy()) return;
  const Appearance value = kSchemes[std::size_t(index)].value;
  start();
  actions_.spawn_in_window<Result<void>>([&](auto answer) { calls_.set_appearance(value, std::move(answer)); },
                                  [this, value, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    finish();
    if (r) {
      scheme_ = value;
      apply_theme();
    } else {
      fail(r.error(), nullptr);
    }
    emit changed();
  });
}

void TerminalSettingsPage::toggle_cursor_list() {
  cursor_list_open_ = !cursor_list_open_;
  emit changed();
}

// False tells the caller that the key was not used here, so it can go on to whatever else handles
// Escape.
bool TerminalSettingsPage::escape() {
  if (!cursor_list_open_) return false;
  cursor_list_open_ = false;
  emit changed();
  emit focusRequested(QStringLiteral("cursor-shape"));
  return true;
}

void TerminalSettingsPage::set_cursor_shape(int index) {
  if (index < 0 || std::size_t(index) >= kCursors.size() || !ready() || busy()) return;
  const CursorStyle value = kCursors[std::size_t(index)].value;
  start();
  actions_.spawn_in_window<Result<void>>([&](auto answer) { calls_.set_cursor(value, std::move(answer)); },
                                  [this, value, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    finish();
    if (r) {
      cursor_ = value;
      if (apply_.cursor) apply_.cursor(value);
    } else {
      fail(r.error(), nullptr);
    }
    emit changed();
    emit focusRequested(QStringLiteral("cursor-shape"));
  });
}

void TerminalSettingsPage::set_cursor_blink(bool blink) {
  // This setter is tested for being set, unlike the other setters: without it the switch does
  // nothing and no wait begins.
  if (!ready() || busy() || !calls_.set_cursor_blink) return;
  start();
  actions_.spawn_in_window<Result<void>>([&](auto answer) { calls_.set_cursor_blink(blink, std::move(answer)); },
                                  [this, blink, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    finish();
    if (r) {
      blink_ = blink;
      if (apply_.cursor_blink) apply_.cursor_blink(blink);
    } else {
      fail(r.error(), nullptr);
    }
    emit changed();
    emit focusRequested(QStringLiteral("cursor-blink"));
  });
}

void TerminalSettingsPage::save_scrollback() {
  if (!ready() || busy()) return;
  auto lines = settings::scrollback_input(scrollback_input_);
  if (!lines) {
    set_notice(i18n::tr(wait_layer_.language(), "settings.clipboard.scrollback_range"));
    emit focusRequested(QStringLiteral("history-limit-input"));
    return;
  }
  start();
  actions_.spawn_in_window<Result<void>>([&](auto answer) { calls_.set_scrollback(*lines, std::move(answer)); },
                                  [this, n = *lines, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    finish();
    // On failure the typed text stays in the input for correction. On success only the terminals
    // need the number, as the input already shows it.
    if (!r) fail(r.error(), "settings.clipboard.scrollback_range");
    else if (apply_.scrollback) apply_.scrollback(n);
    emit changed();
    emit focusRequested(QStringLiteral("history-limit-input"));
  });
}

}  // namespace korvane::desktop::workspace::settings
