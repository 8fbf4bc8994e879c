#pragma once
// The terminal settings page: the window's colour scheme (dark, light or the
// system's), the terminal font size, the cursor shape and the scrollback limit
// of new terminals, with a preview. Each change begins a wait, makes one call
// to the host book and, once stored, applies the value to every open terminal
// at once. The page also follows the system's scheme while set to match it.
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "core/hostbook/settings_calls.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::settings {

using core::hostbook::settings_calls::TerminalValues;
using vault::records::Appearance;
using vault::records::CursorStyle;

// The page's road to the stored settings; each answer comes on the UI thread.
struct TerminalCalls {
  using Done = std::function<void(Result<void>)>;
  std::function<void(std::function<void(Result<TerminalValues>)>)> load;
  std::function<void(std::uint8_t, Done)> set_font_size;
  std::function<void(Appearance, Done)> set_appearance;
  std::function<void(CursorStyle, Done)> set_cursor;
  std::function<void(std::uint32_t, Done)> set_scrollback;
  std::function<void(bool, Done)> set_cursor_blink;
};

// Where a stored value goes in the running program.
struct TerminalApply {
  std::function<void(int)> font_size;         // every open terminal view, and the new ones
  std::function<void(bool dark)> theme;       // the window's theme (the terminals' colours follow)
  std::function<void(CursorStyle)> cursor;    // every open terminal
  std::function<void(bool)> cursor_blink;     // every open terminal, and the new ones
  std::function<void(std::uint32_t)> scrollback;  // the local shells, open and new
  std::function<void(vault::records::BellMode)> bell;  // every open terminal, and the new ones
};

// Whether the scheme gives the dark theme; `system_dark`: the desktop's choice.
bool scheme_is_dark(Appearance scheme, bool system_dark);

class TerminalSettingsPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(QString fontInput READ font_input NOTIFY changed)
  Q_PROPERTY(int fontSize READ font_size NOTIFY changed)
  Q_PROPERTY(int previewSize READ preview_size NOTIFY changed)
  Q_PROPERTY(int scheme READ scheme NOTIFY changed)
  Q_PROPERTY(int cursor READ cursor NOTIFY changed)
  Q_PROPERTY(bool cursorListOpen READ cursor_list_open NOTIFY changed)
  Q_PROPERTY(QString cursorLabel READ cursor_label NOTIFY changed)
  Q_PROPERTY(QString cursorAccessible READ cursor_accessible NOTIFY changed)
  Q_PROPERTY(bool cursorBlink READ cursor_blink NOTIFY changed)
  Q_PROPERTY(QString scrollbackInput READ scrollback_input NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(QString sample READ sample NOTIFY changed)
  // The wait of a save runs: the controls take no click.
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
  TerminalSettingsPage(WindowParts<WaitLayer, ModalSlot, Navigation, CoreActions> window,
                       TerminalCalls calls, TerminalApply apply, QObject* parent = nullptr);
  ~TerminalSettingsPage() override;

  bool ready() const;
  QString font_input() const { return font_input_; }
  int font_size() const { return font_size_; }
  int preview_size() const;
  int scheme() const { return int(scheme_); }
  int cursor() const { return int(cursor_); }
  bool cursor_list_open() const { return cursor_list_open_; }
  QString cursor_label() const;
  QString cursor_accessible() const;
  bool cursor_blink() const { return blink_; }
  QString scrollback_input() const { return scrollback_input_; }
  QString notice() const { return notice_ ? QString::fromStdString(*notice_) : QString(); }
  QString sample() const;
  bool busy() const;

  // Opening the page: the list closed, the notice gone, the applied size in
  // its input, and (with a vault) the stored cursor and scrollback loaded.
  void open();
  // After an unlock: the stored font size and scheme applied to the window.
  void apply_stored();
  // The desktop's scheme changed (true: dark); followed while set to match it.
  void system_scheme_changed(bool dark);
  bool dark() const { return dark_; }

  Q_INVOKABLE void set_font_input(const QString& text);
  Q_INVOKABLE void set_scrollback_input(const QString& text);
  Q_INVOKABLE void save_font_size();
  Q_INVOKABLE void set_color_scheme(int scheme);
  Q_INVOKABLE void toggle_cursor_list();
  Q_INVOKABLE void set_cursor_shape(int shape);
  Q_INVOKABLE void set_cursor_blink(bool blink);
  Q_INVOKABLE void save_scrollback();
  // The dropdown's own Escape: true when it closed the list.
  bool escape();
  Q_INVOKABLE QString tr(const QString& key) const;
  // The page's unlock button, shown while no vault is open.
  Q_INVOKABLE void unlock() {
    if (on_unlock) on_unlock();
  }

  std::function<void()> on_unlock;

signals:
  void changed();
  // Where the keyboard goes after a save or a refusal: "font-size-input",
  // "history-limit-input", "cursor-shape".
  void focusRequested(const QString& element);

private:
  void set_notice(std::optional<std::string> n);
  void fail(const CodedError& e, const char* range_key);
  void apply_theme();
  void start();  // begins a save's wait
  void finish();

  WaitLayer& wait_layer_;
  CoreActions& actions_;
  ModalSlot& modal_;
  Navigation& nav_;
  TerminalCalls calls_;
  TerminalApply apply_;
  QString font_input_, scrollback_input_;
  int font_size_ = 13;
  Appearance scheme_ = Appearance::dark;
  CursorStyle cursor_ = CursorStyle::block;
  bool cursor_list_open_ = false;
  bool blink_ = false;
  bool system_dark_ = true;
  bool dark_ = true;
  int waits_ = 0;
  int last_section_ = -1;
  std::optional<std::string> notice_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::settings
