#pragma once
// The general section of the settings: the interface language (English,
// German or the system's, switched at once), what to show on start, hidden
// files, a new shell after a reconnect, and whether a connect looks for tmux
// and herdr on the host. The three stored values are
// asked for each time the settings open and their sections stay hidden until
// the answer came. Each change holds one wait of the workspace.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "core/hostbook/settings_calls.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/settings/error_line.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::settings {

using core::hostbook::settings_calls::GeneralValues;
using vault::records::LanguageChoice;
using vault::records::MuxDiscovery;

struct GeneralCalls {
  using Done = std::function<void(Result<GeneralValues>)>;
  std::function<void(Done)> load;
  std::function<void(LanguageChoice, Done)> set_language;
  std::function<void(bool, Done)> set_restore_tabs;
  std::function<void(bool, Done)> set_show_hidden;
  std::function<void(bool, Done)> set_new_shell;
  std::function<void(MuxDiscovery, Done)> set_mux_discovery;
};

// The language a choice gives, with the system's for `system`.
i18n::Language effective_language(LanguageChoice choice, i18n::Language system);

class GeneralSettingsPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString revealTarget READ reveal_target NOTIFY revealChanged)
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  // In the page's order: English, German, match system.
  Q_PROPERTY(QVariantList languages READ languages NOTIFY changed)
  Q_PROPERTY(QString languageLabel READ language_label NOTIFY changed)
  Q_PROPERTY(bool languageMenuOpen READ language_menu_open NOTIFY changed)
  Q_PROPERTY(bool startLoaded READ start_loaded NOTIFY changed)
  Q_PROPERTY(bool restoreTabs READ restore_tabs NOTIFY changed)
  Q_PROPERTY(bool startMenuOpen READ start_menu_open NOTIFY changed)
  Q_PROPERTY(QString startLabel READ start_label NOTIFY changed)
  Q_PROPERTY(QString startTooltip READ start_tooltip NOTIFY changed)
  Q_PROPERTY(bool hiddenLoaded READ hidden_loaded NOTIFY changed)
  Q_PROPERTY(bool showHidden READ show_hidden NOTIFY changed)
  Q_PROPERTY(bool shellLoaded READ shell_loaded NOTIFY changed)
  Q_PROPERTY(bool newShell READ new_shell NOTIFY changed)
  Q_PROPERTY(bool discoveryLoaded READ discovery_loaded NOTIFY changed)
  // 0 every connect, 1 only without an earlier result for the host, 2 never.
  Q_PROPERTY(int discovery READ discovery NOTIFY changed)
  Q_PROPERTY(bool unlockShown READ unlock_shown NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
  // The about and legal blocks below the settings (AboutSection); none without one.
  Q_PROPERTY(QObject* about READ about NOTIFY changed)
  // Erasing the local data (EraseFlow); none without one.
  Q_PROPERTY(QObject* erase READ erase NOTIFY changed)
  // How this copy gets updates (UpdatesSection); none without one.
  Q_PROPERTY(QObject* updates READ updates NOTIFY changed)

public:
  // `errors`: the settings error line, which the erase flow shares.
  GeneralSettingsPage(WindowParts<WaitLayer, ModalSlot, CoreActions> window,
                      SettingsErrorLine& errors, GeneralCalls calls, i18n::Language system_language,
                      QObject* parent = nullptr);
  ~GeneralSettingsPage() override;

  bool ready() const;
  QVariantList languages() const;
  QString language_label() const;
  bool language_menu_open() const { return language_menu_open_; }
  bool start_loaded() const { return values_.restore_tabs.has_value(); }
  bool restore_tabs() const { return values_.restore_tabs.value_or(true); }
  bool start_menu_open() const { return start_menu_open_; }
  QString start_label() const;
  QString start_tooltip() const;
  bool hidden_loaded() const { return values_.show_hidden.has_value(); }
  bool show_hidden() const { return values_.show_hidden.value_or(false); }
  bool shell_loaded() const { return values_.new_shell.has_value(); }
  bool new_shell() const { return values_.new_shell.value_or(true); }
  bool discovery_loaded() const { return values_.discovery.has_value(); }
  int discovery() const { return int(values_.discovery.value_or(MuxDiscovery::always)); }
  bool unlock_shown() const;
  QString error() const;
  bool waiting() const;
  LanguageChoice language_choice() const { return choice_; }
  QObject* about() const { return about_; }
  void set_about(QObject* about) { about_ = about; }
  QObject* erase() const { return erase_; }
  void set_erase(QObject* erase) { erase_ = erase; }
  QObject* updates() const { return updates_; }
  void set_updates(QObject* updates) { updates_ = updates; }

  // The settings opened: the lists closed, the values dropped and asked for again.
  void opened();
  // After an unlock: the stored language applied to the window.
  void apply_stored();
  // Applies a stored choice: only a change of the effective language re-labels.
  void set_interface_language(LanguageChoice choice);
  // Escape with a list open closes it (true); otherwise the frame's.
  bool escape();
  // The page scrolls until its element of that name is in view (a Help entry's
  // part); kept until the view has done it, as the view may not be made yet.
  void reveal(const QString& element) {
    reveal_ = element;
    emit revealChanged();
  }
  QString reveal_target() const { return reveal_; }
  Q_INVOKABLE void revealed() {
    reveal_.clear();
    emit revealChanged();
  }

  Q_INVOKABLE void toggle_language_menu();
  Q_INVOKABLE void choose_language(int index);
  Q_INVOKABLE void toggle_start_menu();
  Q_INVOKABLE void choose_start_view(bool restore);
  Q_INVOKABLE void set_show_hidden(bool show);
  Q_INVOKABLE void set_new_shell(bool on);
  Q_INVOKABLE void choose_discovery(int mode);
  Q_INVOKABLE void unlock() {
    if (on_unlock) on_unlock();
  }
  Q_INVOKABLE QString tr(const QString& key) const;

  std::function<void()> on_unlock;
  // The interface language changed: the window's texts follow.
  std::function<void(i18n::Language)> on_language;
  // The Files page's hidden-files choice follows a stored change.
  std::function<void(bool)> on_show_hidden;

signals:
  void changed();
  void focusRequested(const QString& element);
  void revealChanged();

private:
  QString reveal_;
  struct Loaded {
    std::optional<bool> restore_tabs, show_hidden, new_shell;
    std::optional<MuxDiscovery> discovery;
  };
  void take(const GeneralValues& v);
  void run(std::function<void(GeneralCalls::Done)> call, std::function<void(const GeneralValues&)> ok,
           const char* focus = nullptr);

  WaitLayer& wait_layer_;
  CoreActions& actions_;
  ModalSlot& modal_;
  SettingsErrorLine& errors_;
  GeneralCalls calls_;
  i18n::Language system_;
  LanguageChoice choice_ = LanguageChoice::system;
  Loaded values_;
  bool language_menu_open_ = false, start_menu_open_ = false;
  bool unlocked_once_ = false;
  int waits_ = 0;
  QObject* about_ = nullptr;
  QObject* erase_ = nullptr;
  QObject* updates_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::settings
