/*
 * Reports which frame first shows a new notice text by pairing two window signals. The sync
 * handler compares the notice with the last text it saw, and the swap handler moves on the frame
 * count that the printed number comes from. Both run directly on the thread that emits the signal.
 */
#include "desktop/ui/frame_watch.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <string>

#include "desktop/workspace/frame/frame_count.h"

namespace korvane::desktop::ui {
namespace {

QQuickItem* named(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (auto* child : item->childItems())
    if (auto* found = named(child, name)) return found;
  return nullptr;
}

}  // namespace

void watch_frames(QQuickWindow* window) {
  if (!window || !workspace::frame_timings()) return;
  auto last = std::make_shared<QString>();
  auto found = std::make_shared<QPointer<QQuickItem>>();
  // At each sync the UI thread waits: what the items hold then is what the
  // frame being made draws.
  QObject::connect(
      window, &QQuickWindow::afterSynchronizing, window,
      [window, last, found] {
        // The item is searched for again at each sync until it exists, and once more if it is
        // destroyed, since the QPointer then turns null.
        if (!*found) *found = named(window->contentItem(), QStringLiteral("workspace-notice-text"));
        QQuickItem* notice = *found;
        const QString now = notice && notice->isVisible() ? notice->property("text").toString() : QString();
        if (now == *last) return;
        *last = now;
        if (now.isEmpty()) return;
        // The frame being synced is not swapped yet: with 4 frames counted, this text belongs to
        // frame 5.
        std::fprintf(stderr, "window_notice frame=%llu text=%s\n",
                     static_cast<unsigned long long>(workspace::frames_drawn() + 1), now.toUtf8().constData());
      },
      Qt::DirectConnection);
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [] { workspace::frame_drawn(); },
                   Qt::DirectConnection);
}

}  // namespace korvane::desktop::ui
