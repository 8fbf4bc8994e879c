#pragma once
// What the QML view tests share: the one QGuiApplication (on Xvfb when it is
// installed, else offscreen) and a stand-in for the program's shell model.
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickItem;

namespace korvane::desktop::testing {

// Makes the test program's QGuiApplication on first use; false when another
// test already made a plain QCoreApplication (run the case on its own), or
// when `need_display` is set and no Xvfb can run.
bool ensure_gui_application(bool need_display = false);
bool have_display();

// The first item named `name` in the visual tree below `at` (list delegates
// have no QObject parent, so findChild misses them).
QQuickItem* find_item(QQuickItem* at, const QString& name);

// Loads the view desktop/qml/`qml` with `props` into a window of `size`
// (centred when it sizes itself), draws it and saves it as `out`.
QImage shoot_view(QQmlEngine& engine, const char* qml, const QVariantMap& props, QSize size, const QString& out);

// What the views read of the program's shell: the theme and the texts.
class ShellStub final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark MEMBER dark CONSTANT)
  Q_PROPERTY(QVariantMap colors MEMBER colors CONSTANT)
  Q_PROPERTY(QVariantMap roles MEMBER roles CONSTANT)
  Q_PROPERTY(QVariantMap terminal MEMBER terminal CONSTANT)

public:
  explicit ShellStub(const char* theme);
  Q_INVOKABLE QString tr(const QString& key) const;
  bool dark = true;
  QVariantMap colors, roles, terminal;
};

}  // namespace korvane::desktop::testing
