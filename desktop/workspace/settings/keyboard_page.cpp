/*
 * Lists the shortcut actions with their keys and turns keystrokes into a changed table, for one
 * action at a time. change() picks the action, record() then checks each keystroke, and a chord
 * that passes goes into a copy of the window's table that is handed to the save. The answer comes
 * back through saved(), which ends the recording or puts the error on its row. The action and the
 * problem text are replaced together by set(), so the view is told once per change.
 */
#include "desktop/workspace/settings/keyboard_page.h"

#include <QVariantMap>

#include <array>

#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {
using A = ShortcutAction;
struct Group {
  std::string_view key;
  std::vector<A> actions;
};
// The order here is the order on the page. An action missing from these groups gets no row, though
// change() goes through the full action range and would still accept its name.
const std::array<Group, 3>& groups() {
  static const std::array<Group, 3> g = {{
      {"keyboard.group.app", {A::search, A::menu, A::settings, A::full_screen}},
      {"keyboard.group.tabs", {A::new_tab, A::new_local, A::close_tab, A::next_tab, A::previous_tab}},
      {"keyboard.group.terminal", {A::copy, A::paste, A::find, A::select_all}},
  }};
  return g;
}
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

// A name matches whole or with a side suffix: "control_l" starts with "control" and leaves "_l",
// while "controls" leaves "s" and is no modifier. The comparison is case-sensitive, so names must
// come in lower case.
bool is_modifier_key(std::string_view name) {
  for (std::string_view m : {"control", "ctrl", "shift", "alt", "super", "meta", "hyper", "cmd", "platform", "function",
                             "capslock", "caps_lock", "iso_level3_shift", "iso_level5_shift", "mode_switch", "num_lock"})
    if (name == m || (name.starts_with(m) && (name.substr(m.size()) == "_l" || name.substr(m.size()) == "_r")))
      return true;
  return false;
}

KeyboardSettingsPage::KeyboardSettingsPage(Navigation& window, Save save, QObject* parent)
    : QObject(parent), nav_(window), save_(std::move(save)) {
  connect(&nav_.events(), &WindowEvents::changed, this, &KeyboardSettingsPage::changed);
  // Without this a recording would outlive the page, and record() would go on taking the
  // keystrokes passed to it.
  connect(&nav_.events(), &WindowEvents::settingsClosed, this, [this] { set(std::nullopt, std::nullopt); });
}

void KeyboardSettingsPage::set(std::optional<ShortcutAction> capture, std::optional<std::string> problem) {
  capture_ = capture;
  problem_ = std::move(problem);
  emit changed();
}

bool KeyboardSettingsPage::recording() const { return capture_.has_value(); }

void KeyboardSettingsPage::saved(std::optional<std::string> error) {
  // The row keeps recording after an error, so another chord can be tried at once.
  if (error) set(capture_, std::move(error));
  else set(std::nullopt, std::nullopt);
}

QVariantList KeyboardSettingsPage::rows() const {
  const auto lang = nav_.language();
  const auto capture = capture_;
  QVariantList out;
  for (const auto& g : groups()) {
    out.push_back(QVariantMap{{"kind", "heading"}, {"label", QString::fromStdString(i18n::tr(lang, g.key))}});
    for (auto a : g.actions) {
      const bool rec = capture == a;
      std::string note;
      if (a == A::menu) note = i18n::tr(lang, "keyboard.menu_note");
      if (a == A::paste) note = i18n::tr(lang, "keyboard.paste_note");
      out.push_back(QVariantMap{
          {"kind", "row"},
          {"id", qs(action_name(a))},
          {"label", QString::fromStdString(i18n::tr(lang, action_label_key(a)))},
          {"shortcut", QString::fromStdString(rec ? i18n::tr(lang, "keyboard.recording")
                                                  : display_text(current_shortcut(nav_.shortcuts(), a), lang))},
          {"note", QString::fromStdString(note)},
          {"recording", rec},
          // Shown only in the recording row.
          {"problem", rec && problem_ ? QString::fromStdString(*problem_) : QString()},
      });
    }
  }
  return out;
}

// A name that matches no action changes nothing. Choosing another action during a recording moves
// the recording there and drops the old problem text.
void KeyboardSettingsPage::change(const QString& action) {
  for (int i = 0; i < kActionCount; ++i) {
    if (qs(action_name(ShortcutAction(i))) != action) continue;
    return set(ShortcutAction(i), std::nullopt);
  }
}

void KeyboardSettingsPage::cancel() { set(std::nullopt, std::nullopt); }

void KeyboardSettingsPage::reset() {
  set(std::nullopt, std::nullopt);
  if (save_) save_({});
}

QString KeyboardSettingsPage::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(nav_.language(), key.toStdString()));
}

bool KeyboardSettingsPage::record(const std::string& key, bool ctrl, bool alt, bool shift, bool super_key) {
  const auto capture = capture_;
  if (!capture) return false;
  const bool modified = ctrl || alt || shift || super_key;
  // Only a bare Escape cancels; with a modifier it goes on to the rule check like other chords.
  if (key == "escape" && !modified) {
    cancel();
    return true;
  }
  // A modifier on its own is the start of a chord, not a refusal.
  if (is_modifier_key(key)) return true;
  auto s = shortcut_from_keystroke(key, ctrl, alt, shift, super_key);
  if (!s) {
    // A plain key goes on (Tab still moves the focus); a chord outside the rule is told why.
    if (!modified) return false;
    set(capture_, i18n::tr(nav_.language(), "keyboard.rule_body"));
    return true;
  }
  if (auto holder = conflicting_action(nav_.shortcuts(), *capture, *s)) {
    auto text = i18n::tr_filled(nav_.language(), "keyboard.conflict", "{shortcut}", display_text(*s, nav_.language()));
    const auto label = i18n::tr(nav_.language(), *holder);
    // Eight is the length of "{action}"; a text without that placeholder is shown as it is.
    if (auto at = text.find("{action}"); at != std::string::npos) text.replace(at, 8, label);
    set(capture_, std::move(text));
    return true;
  }
  // A copy, so the window's own table is untouched here and a failed save leaves nothing to undo.
  auto next = nav_.shortcuts();
  set_shortcut(next, *capture, *s);
  // Recording stays on until the save has succeeded.
  if (save_) save_(std::move(next));
  return true;
}

}  // namespace korvane::desktop::workspace::settings
