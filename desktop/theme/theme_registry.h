#pragma once
// The registry of colour themes: the built-in texts are registered at launch and
// the current theme's dark and light variants are picked from it by name.
#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>

namespace korvane::desktop::theme {

struct Theme {
  QString name;
  bool dark = true;
  QVariantMap colors;   // the kit's colour keys
  QVariantMap korvane;  // the application's own section: roles and terminal colours
};

class ThemeRegistry {
public:
  // Parses one theme family text; on success every theme in it becomes findable.
  // The error text says what was wrong.
  std::optional<std::string> register_text(const QByteArray& json);
  const Theme* find(const QString& name) const;

private:
  std::map<QString, Theme> themes_;
};

// The two built-in texts, compiled into the program.
QByteArray builtin_text(const QString& name);

// What the program shows with: a dark and a light variant, one of them current.
struct CurrentTheme {
  Theme dark;
  Theme light;
  bool dark_mode = true;
  const Theme& active() const { return dark_mode ? dark : light; }
};

// The kit's own variants, used when a built-in theme did not register.
Theme kit_default(bool dark);

}  // namespace korvane::desktop::theme
