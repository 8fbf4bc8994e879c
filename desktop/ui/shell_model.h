#pragma once
// What the QML views read from the program: texts in the chosen language and the
// current theme's colours.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "desktop/i18n/text.h"
#include "desktop/theme/theme_registry.h"

namespace korvane::desktop::ui {

class ShellModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
  Q_PROPERTY(bool german READ german NOTIFY languageChanged)
  Q_PROPERTY(QVariantMap colors READ colors NOTIFY themeChanged)
  Q_PROPERTY(QVariantMap roles READ roles NOTIFY themeChanged)
  Q_PROPERTY(QVariantMap terminal READ terminal NOTIFY themeChanged)
  // Both themes' roles, for the swatches that show a theme not in use.
  Q_PROPERTY(QVariantMap darkRoles READ dark_roles CONSTANT)
  Q_PROPERTY(QVariantMap lightRoles READ light_roles CONSTANT)

public:
  ShellModel(i18n::Language lang, theme::CurrentTheme theme, QObject* parent = nullptr)
      : QObject(parent), lang_(lang), theme_(std::move(theme)) {}

  bool dark() const { return theme_.dark_mode; }
  bool german() const { return lang_ == i18n::Language::German; }
  i18n::Language language() const { return lang_; }
  // The views are made again after a switch: their texts are looked up once.
  void set_language(i18n::Language l) {
    if (l == lang_) return;
    lang_ = l;
    emit languageChanged();
  }
  QVariantMap colors() const { return theme_.active().colors; }
  QVariantMap roles() const { return theme_.active().korvane.value(QStringLiteral("roles")).toMap(); }
  QVariantMap dark_roles() const { return theme_.dark.korvane.value(QStringLiteral("roles")).toMap(); }
  QVariantMap light_roles() const { return theme_.light.korvane.value(QStringLiteral("roles")).toMap(); }
  QVariantMap terminal() const { return theme_.active().korvane.value(QStringLiteral("terminal")).toMap(); }

  Q_INVOKABLE QString tr(const QString& key) const;
  // Whether pasting the clipboard (or the X selection) into a text box that
  // holds `current` keeps it within `limit` bytes of UTF-8.
  Q_INVOKABLE bool paste_fits(const QString& current, bool selection, int limit) const;
  // The line that refuses a larger paste, naming the box's limit.
  Q_INVOKABLE QString paste_limit_text(int limit) const;
  Q_INVOKABLE void setDark(bool dark) {
    if (dark == theme_.dark_mode) return;
    theme_.dark_mode = dark;
    emit themeChanged();
  }

signals:
  void themeChanged();
  void languageChanged();

private:
  i18n::Language lang_;
  theme::CurrentTheme theme_;
};

}  // namespace korvane::desktop::ui
