/*
 * Reads one theme from a JSON file in the source tree and offers its colours, roles and terminal
 * values as constant properties. Texts come from the program's own English table, whatever the
 * locale, so tests can compare against fixed wording.
 */
#pragma once
// What the views read of the program's shell: the theme and the texts.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::testing {

class ShellStub final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark MEMBER dark CONSTANT)
  Q_PROPERTY(QVariantMap colors MEMBER colors CONSTANT)
  Q_PROPERTY(QVariantMap roles MEMBER roles CONSTANT)
  Q_PROPERTY(QVariantMap terminal MEMBER terminal CONSTANT)

public:
  // theme is the file's base name, without folder or extension. Only the first entry of the file's
  // themes array is used, so a later variant in the same file has no effect.
  explicit ShellStub(const char* theme) {
    QFile f(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/themes/%1.json").arg(theme));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    auto t = QJsonDocument::fromJson(f.readAll()).object()["themes"].toArray()[0].toObject();
    dark = t["mode"].toString() == "dark";
    colors = t["colors"].toObject().toVariantMap();
    roles = t["korvane"].toObject()["roles"].toObject().toVariantMap();
    terminal = t["korvane"].toObject()["terminal"].toObject().toVariantMap();
  }
  Q_INVOKABLE QString tr(const QString& key) const {
    return QString::fromStdString(i18n::tr(i18n::Language::English, key.toStdString()));
  }
  bool dark = true;
  QVariantMap colors, roles, terminal;
};

}  // namespace korvane::desktop::workspace::testing
