#include "desktop/ui/probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

namespace korvane::desktop::ui {
namespace {

void write_items(QTextStream& out, QQuickItem* item) {
  if (!item) return;
  if (!item->objectName().isEmpty()) {
    QPointF p = item->mapToScene(QPointF(0, 0));
    QVariant text = item->property("text");
    out << "item " << item->objectName() << " visible=" << (item->isVisible() ? 1 : 0) << " x=" << p.x()
        << " y=" << p.y() << " w=" << item->width() << " h=" << item->height()
        << " focus=" << (item->hasActiveFocus() ? 1 : 0);
    QVariant font = item->property("font");
    if (font.isValid()) out << " font=" << font.value<QFont>().family();
    // Last, since it may hold blanks.
    if (text.isValid()) out << " text=" << text.toString().replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out << "\n";
  }
  for (auto* child : item->childItems()) write_items(out, child);
}

// A change made after the last frame leaves positioners unpolished until the
// next one: lay them out now, so the probe never shows an old place for an item.
void polish_items(QQuickItem* item) {
  if (!item) return;
  item->ensurePolished();
  for (auto* child : item->childItems()) polish_items(child);
}

}  // namespace

void probe_event(const std::string& line) {
  const QByteArray prefix = qgetenv("KORVANE_PROBE");
  if (prefix.isEmpty()) return;
  QFile f(QString::fromLocal8Bit(prefix) + QStringLiteral("-events.txt"));
  if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(QByteArray::fromStdString(line + "\n"));
}

void attach_probe(QQuickWindow* window) {
  static const QByteArray prefix = qgetenv("KORVANE_PROBE");
  static int counter = 0;
  if (prefix.isEmpty()) return;
  const int n = counter++;
  auto conn = std::make_shared<QMetaObject::Connection>();
  *conn = QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, n, conn] {
    QObject::disconnect(*conn);
    // Let the window system settle the geometry before reading it back.
    QTimer::singleShot(150, window, [window, n] {
      const QString base = QString::fromLocal8Bit(prefix) + QStringLiteral("-%1").arg(n);
      if (qgetenv("KORVANE_PROBE_SHOT") != "0") window->grabWindow().save(base + QStringLiteral(".png"));
      // Written aside and renamed: a reader that sees the file sees all of it.
      QSaveFile f(base + QStringLiteral(".txt"));
      if (f.open(QIODevice::WriteOnly)) {
        {
          QTextStream out(&f);
          out << "window title=" << window->title() << " id=" << window->winId() << " x=" << window->x()
              << " y=" << window->y() << " w=" << window->width() << " h=" << window->height() << "\n";
          // Twice: a child's layout may change its parent's size.
          polish_items(window->contentItem());
          polish_items(window->contentItem());
          write_items(out, window->contentItem());
        }
        f.commit();
      }
      // Closing the last window quits, as it does for the user.
      if (qgetenv("KORVANE_PROBE_QUIT") == "1") window->close();
    });
  });
}

}  // namespace korvane::desktop::ui
