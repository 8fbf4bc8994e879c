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
  QPointer<QQuickItem> p(item);
  // afterAnimating runs on the UI thread once per frame, before the scene syncs.
  QObject::connect(w, &QQuickWindow::afterAnimating, item, [p] { register_input_method(p); }, Qt::UniqueConnection);
}

}  // namespace korvane::desktop::view
