#include "desktop/view/input_method.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace korvane::desktop::view {

bool register_input_method(QQuickItem* item) {
  QQuickWindow* w = item ? item->window() : nullptr;
  if (!w || w->activeFocusItem() != item) return false;
  QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImHints);
  return true;
}

void follow_frames_for_input_method(QQuickItem* item) {
  QQuickWindow* w = item ? item->window() : nullptr;
  if (!w) return;
  // One follower per item and window: Qt refuses a lambda as a unique
  // connection, and an item moved between frames comes here again.
  const QString name = QStringLiteral("korvane-input-method-follower");
  QObject* follower = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
  if (follower && follower->property("window").value<QObject*>() == w) return;
  delete follower;
  follower = new QObject(item);
  follower->setObjectName(name);
  follower->setProperty("window", QVariant::fromValue<QObject*>(w));
  QPointer<QQuickItem> p(item);
  // afterAnimating runs on the UI thread once per frame, before the scene syncs.
  QObject::connect(w, &QQuickWindow::afterAnimating, follower, [p] { register_input_method(p); });
}

}  // namespace korvane::desktop::view
