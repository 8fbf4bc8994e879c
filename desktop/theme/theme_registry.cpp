/*
 * Turns theme family texts into Theme values and hands them out by name. A text is checked whole
 * before any of it is stored: each colour must be a hex string, and role colours are rewritten
 * into the digit order Qt reads. builtin_text reads a text from the program's resources for
 * register_text to parse, and kit_default gives a small fixed theme that needs no text at all.
 */
#include "desktop/theme/theme_registry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace korvane::desktop::theme {
namespace {

// Accepts # with six or eight hex digits, either case; a value that is not a string fails.
bool valid_colour(const QJsonValue& v) {
  static const QRegularExpression re(QStringLiteral("^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$"));
  return v.isString() && re.match(v.toString()).hasMatch();
}

// The theme files write a colour with alpha as CSS does, "#RRGGBBAA"; Qt
// reads eight digits as "#AARRGGBB", which turned the dialogs' dark backdrop
// into a faint blue film. The roles reach QML and QColor in Qt's form.
QVariantMap qt_roles(QVariantMap roles) {
  for (auto it = roles.begin(); it != roles.end(); ++it) {
    if (it.value().typeId() != QMetaType::QString) continue;
    const QString c = it.value().toString();
    // Nine characters means eight digits, alpha last. "#0A0A0ACC" gives mid(7, 2) = "CC" and
    // mid(1, 6) = "0A0A0A", so "#CC0A0A0A". The result has the same shape as the input, so this
    // must run exactly once per value; a second pass would rotate the digits again.
    if (c.size() == 9 && c.startsWith(QLatin1Char('#')) && valid_colour(QJsonValue(c)))
      it.value() = QString(QLatin1Char('#') + c.mid(7, 2) + c.mid(1, 6));
  }
  return roles;
}

}  // namespace

std::optional<std::string> ThemeRegistry::register_text(const QByteArray& json) {
  QJsonParseError err{};
  auto doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError) return err.errorString().toStdString();
  if (!doc.isObject()) return "the theme text is not an object";
  auto root = doc.object();
  if (!root.value(QLatin1String("name")).isString()) return "the theme family has no name";
  auto list = root.value(QLatin1String("themes"));
  if (!list.isArray() || list.toArray().isEmpty()) return "the theme family has no themes";
  // Themes gather here first, so an error in the third theme leaves the registry without the first
  // two as well.
  std::map<QString, Theme> parsed;
  for (const auto& item : list.toArray()) {
    if (!item.isObject()) return "a theme is not an object";
    auto t = item.toObject();
    Theme theme;
    theme.name = t.value(QLatin1String("name")).toString();
    if (theme.name.isEmpty()) return "a theme has no name";
    auto mode = t.value(QLatin1String("mode")).toString();
    if (mode != QLatin1String("dark") && mode != QLatin1String("light"))
      return "theme " + theme.name.toStdString() + ": mode must be dark or light";
    theme.dark = mode == QLatin1String("dark");
    auto colors = t.value(QLatin1String("colors"));
    if (!colors.isObject()) return "theme " + theme.name.toStdString() + ": no colors";
    auto cobj = colors.toObject();
    for (auto it = cobj.begin(); it != cobj.end(); ++it) {
      if (!valid_colour(it.value()))
        return "theme " + theme.name.toStdString() + ": bad colour for " + it.key().toStdString();
      theme.colors.insert(it.key(), it.value().toString());
    }
    theme.korvane = t.value(QLatin1String("korvane")).toObject().toVariantMap();
    if (auto roles = theme.korvane.find(QStringLiteral("roles")); roles != theme.korvane.end())
      roles.value() = qt_roles(roles.value().toMap());
    // Within one text a repeated name keeps the later theme.
    parsed[theme.name] = std::move(theme);
  }
  // Replaces a registered theme of the same name; other families' themes stay.
  for (auto& [name, theme] : parsed) themes_[name] = std::move(theme);
  return std::nullopt;
}

// Null for an unknown name. Map nodes do not move, so the pointer outlasts later registrations,
// though registering the same name again changes what it points to.
const Theme* ThemeRegistry::find(const QString& name) const {
  auto it = themes_.find(name);
  return it == themes_.end() ? nullptr : &it->second;
}

QByteArray builtin_text(const QString& name) {
  QFile f(QStringLiteral(":/Korvane/themes/%1.json").arg(name));
  // A name with no resource gives empty bytes, which register_text then refuses as a parse error.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Sets five colour keys and leaves the korvane section empty, so a reader of roles must cope with
// finding none.
Theme kit_default(bool dark) {
  Theme t;
  t.name = dark ? QStringLiteral("kit-dark") : QStringLiteral("kit-light");
  t.dark = dark;
  t.colors.insert(QStringLiteral("background"), dark ? "#0A0A0A" : "#FFFFFF");
  t.colors.insert(QStringLiteral("foreground"), dark ? "#FAFAFA" : "#0A0A0A");
  t.colors.insert(QStringLiteral("border"), dark ? "#27272A" : "#E4E4E7");
  t.colors.insert(QStringLiteral("primary.background"), dark ? "#FAFAFA" : "#18181B");
  t.colors.insert(QStringLiteral("primary.foreground"), dark ? "#18181B" : "#FAFAFA");
  return t;
}

}  // namespace korvane::desktop::theme
