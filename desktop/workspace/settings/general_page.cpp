/*
 * Shows and changes the stored general settings, and applies the interface language. Opening the
 * settings loads the values through run(), which the choose and set methods also use: it counts
 * the wait, clears the error line and hands a good answer to the caller's closure, which stores it
 * with take(). The page shows what the answer holds, not what was asked for, so a failed change
 * leaves the old values in view. apply_stored() goes round run() and sets just the language.
 */
#include "desktop/workspace/settings/general_page.h"

#include <QVariantMap>

#include <array>
#include <string_view>

#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {
// languages() lists these rows in order and choose_language() takes a place in the same array, so
// both follow a reorder.
struct LanguageRow {
  LanguageChoice choice;
  std::string_view key;
};
// The page's order.
constexpr std::array<LanguageRow, 3> kLanguages = {{{LanguageChoice::en, "settings.general.language_english"},
                                                    {LanguageChoice::de, "settings.general.language_german"},
                                                    {LanguageChoice::system, "settings.appearance.match_system"}}};
// Passes the length, as a string_view need not end in a null.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

i18n::Language effective_language(LanguageChoice choice, i18n::Language system) {
  switch (choice) {
    case LanguageChoice::en: return i18n::Language::English;
    case LanguageChoice::de: return i18n::Language::German;
    case LanguageChoice::system: return system;
  }
  // Reached by a value outside the enumerators listed above, which then follows the system.
  return system;
}

GeneralSettingsPage::GeneralSettingsPage(WindowParts<WaitLayer, ModalSlot, CoreActions> window, SettingsErrorLine& errors,
                                         GeneralCalls calls, i18n::Language system_language, QObject* parent)
    : QObject(parent),
      wait_layer_(window.get<WaitLayer>()),
      actions_(window.get<CoreActions>()),
      modal_(window.get<ModalSlot>()),
      errors_(errors),
      calls_(std::move(calls)),
      system_(system_language) {
  connect(&wait_layer_.events(), &WindowEvents::settingsOpened, this, &GeneralSettingsPage::opened);
  connect(&wait_layer_.events(), &WindowEvents::settingsClosed, this,
          [this] { language_menu_open_ = start_menu_open_ = false; });
  // The window's changes become the page's own, so what is read from the window, such as waiting()
  // and the translated texts, is read again.
  connect(&wait_layer_.events(), &WindowEvents::changed, this, &GeneralSettingsPage::changed);
}

GeneralSettingsPage::~GeneralSettingsPage() {
  *alive_ = false;
}

// The setters lean on this: where load is given, set_language, set_restore_tabs, set_show_hidden
// and set_new_shell have to be given too, since calling an empty std::function throws.
// set_mux_discovery is tested on its own.
bool GeneralSettingsPage::ready() const { return wait_layer_.vault_open() && bool(calls_.load); }

// The mark follows the choice, not the language in use: with "match system" on an English system,
// the system row is the selected one.
QVariantList GeneralSettingsPage::languages() const {
  QVariantList out;
  for (const auto& r : kLanguages)
    out.push_back(QVariantMap{{"id", qs(r.key)},
                              {"text", QString::fromStdString(i18n::tr(wait_layer_.language(), r.key))},
                              {"selected", r.choice == choice_}});
  return out;
}

QString GeneralSettingsPage::language_label() const {
  for (const auto& r : kLanguages)
    if (r.choice == choice_) return QString::fromStdString(i18n::tr(wait_layer_.language(), r.key));
  return {};
}

QString GeneralSettingsPage::start_label() const {
  return QString::fromStdString(i18n::tr(
      wait_layer_.language(), restore_tabs() ? "settings.general.on_start_reopen" : "settings.general.on_start_hosts"));
}

QString GeneralSettingsPage::start_tooltip() const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), "settings.general.on_start")) +
         QStringLiteral(" \u00B7 ") + start_label();
}

bool GeneralSettingsPage::unlock_shown() const {
  return !shell_loaded() && !wait_layer_.vault_open() && unlocked_once_;
}

QString GeneralSettingsPage::error() const { return errors_.text_q(); }

// The window's count rather than this page's waits_.
bool GeneralSettingsPage::waiting() const { return wait_layer_.wait_count() > 0; }

QString GeneralSettingsPage::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(wait_layer_.language(), key.toStdString()));
}

// Leaves out v.language: that belongs in choice_, and the callers that want it set it themselves.
void GeneralSettingsPage::take(const GeneralValues& v) {
  values_.restore_tabs = v.restore_tabs;
  values_.show_hidden = v.show_hidden;
  values_.new_shell = v.new_shell;
  values_.discovery = v.mux_discovery;
}

void GeneralSettingsPage::run(std::function<void(GeneralCalls::Done)> call,
                              std::function<void(const GeneralValues&)> ok, const char* focus) {
  ++waits_;
  actions_.begin_action();
  errors_.set(std::nullopt);
  modal_.set_popup_open(false);
  emit changed();
  using R = Result<GeneralValues>;
  // Holds call by reference, so it must be invoked before run() returns.
  auto start = [&call](auto answer) { call(std::move(answer)); };
  actions_.spawn_in_window<R>(std::move(start), [this, ok = std::move(ok), focus,
                                                 alive = std::weak_ptr<bool>(alive_)](R r) {
    if (!alive.lock()) return;
    --waits_;
    if (r) ok(*r);
    else errors_.set(error_text(wait_layer_.language(), r.error()));
    emit changed();
    // The bare pointer is kept until the answer, so callers pass a string literal. Focus is asked
    // for after a failure too.
    if (focus) emit focusRequested(QString::fromLatin1(focus));
  });
}

void GeneralSettingsPage::opened() {
  language_menu_open_ = start_menu_open_ = false;
  // Cleared first, so a page opened with the vault closed shows none of the earlier values.
  values_ = {};
  if (wait_layer_.vault_open()) unlocked_once_ = true;
  emit changed();
  if (!ready()) return;
  run(calls_.load, [this](const GeneralValues& v) {
    take(v);
    // Moves the mark alone; the interface language is changed through apply_stored() and
    // choose_language().
    choice_ = v.language;
  });
}

void GeneralSettingsPage::apply_stored() {
  unlocked_once_ = true;
  if (!calls_.load) return;
  // No wait and no error line here: a failed load leaves the language as it is.
  calls_.load([this, alive = std::weak_ptr<bool>(alive_)](Result<GeneralValues> r) {
    if (alive.lock() && r) set_interface_language(r->language);
  });
}

void GeneralSettingsPage::set_interface_language(LanguageChoice choice) {
  choice_ = choice;
  const auto lang = effective_language(choice, system_);
  emit changed();
  // Going from English to "match system" on an English system moves the mark but stops here, as
  // the language in use stays the same.
  if (lang == wait_layer_.language()) return;
  wait_layer_.set_language(lang);
  if (on_language) on_language(lang);
}

bool GeneralSettingsPage::escape() {
  if (!language_menu_open_ && !start_menu_open_) return false;
  // Read before both flags are cleared, to send focus back to the button of the menu that was
  // open.
  const bool start = start_menu_open_;
  language_menu_open_ = start_menu_open_ = false;
  emit changed();
  emit focusRequested(start ? QStringLiteral("choose-start-view") : QStringLiteral("choose-language"));
  return true;
}

void GeneralSettingsPage::toggle_language_menu() {
  start_menu_open_ = false;
  language_menu_open_ = !language_menu_open_;
  emit changed();
}

void GeneralSettingsPage::choose_language(int index) {
  if (index < 0 || std::size_t(index) >= kLanguages.size() || !ready()) return;
  const auto choice = kLanguages[std::size_t(index)].choice;
  language_menu_open_ = false;
  run([this, choice](GeneralCalls::Done d) { calls_.set_language(choice, std::move(d)); },
      [this](const GeneralValues& v) {
        take(v);
        set_interface_language(v.language);
      });
}

void GeneralSettingsPage::toggle_start_menu() {
  language_menu_open_ = false;
  start_menu_open_ = !start_menu_open_;
  emit changed();
}

void GeneralSettingsPage::choose_start_view(bool restore) {
  if (!ready()) return;
  start_menu_open_ = false;
  run([this, restore](GeneralCalls::Done d) { calls_.set_restore_tabs(restore, std::move(d)); },
      [this](const GeneralValues& v) { take(v); }, "choose-start-view");
}

void GeneralSettingsPage::set_show_hidden(bool show) {
  if (!ready()) return;
  run([this, show](GeneralCalls::Done d) { calls_.set_show_hidden(show, std::move(d)); },
      [this](const GeneralValues& v) {
        take(v);
        if (on_show_hidden) on_show_hidden(v.show_hidden);
      });
}

void GeneralSettingsPage::set_new_shell(bool on) {
  if (!ready()) return;
  run([this, on](GeneralCalls::Done d) { calls_.set_new_shell(on, std::move(d)); },
      [this](const GeneralValues& v) { take(v); });
}

void GeneralSettingsPage::choose_discovery(int mode) {
  // The range test needs never to be the last mode; one added after it would be refused.
  if (mode < 0 || mode > int(MuxDiscovery::never) || !ready() || !calls_.set_mux_discovery) return;
  const auto m = MuxDiscovery(mode);
  run([this, m](GeneralCalls::Done d) { calls_.set_mux_discovery(m, std::move(d)); },
      [this](const GeneralValues& v) { take(v); });
}

}  // namespace korvane::desktop::workspace::settings
