#include "desktop/ui/probe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <vector>

namespace korvane::desktop::ui {
namespace {

QString flat(QString s) { return s.replace(QLatin1Char('\n'), QLatin1String("\\n")); }

void write_items(QTextStream& out, QQuickItem* item, const QString& path) {
  if (!item) return;
  QString inner = path;
  if (!item->objectName().isEmpty()) {
    QPointF p = item->mapToScene(QPointF(0, 0));
    QVariant text = item->property("text");
    // A terminal has no text of its own: its screen is what the user reads.
    if (!text.isValid()) text = item->property("screenText");
    out << "item " << item->objectName() << " visible=" << (item->isVisible() ? 1 : 0) << " x=" << p.x()
        << " y=" << p.y() << " w=" << item->width() << " h=" << item->height()
        << " focus=" << (item->hasActiveFocus() ? 1 : 0) << " enabled=" << (item->isEnabled() ? 1 : 0);
    // A text drawn shorter than it is (elided, or past its lines).
    if (QVariant cut = item->property("truncated"); cut.isValid()) out << " cut=" << (cut.toBool() ? 1 : 0);
    out << " path=" << (path.isEmpty() ? QStringLiteral("-") : path);
    QVariant font = item->property("font");
    if (font.isValid()) out << " font=" << font.value<QFont>().family();
    // Last, since it may hold blanks.
    if (text.isValid()) out << " text=" << flat(text.toString());
    out << "\n";
    inner = path.isEmpty() ? item->objectName() : path + QLatin1Char('/') + item->objectName();
  }
  for (auto* child : item->childItems()) write_items(out, child, inner);
}

// A change made after the last frame leaves positioners unpolished until the
// next one: lay them out now, so the probe never shows an old place for an item.
void polish_items(QQuickItem* item) {
  if (!item) return;
  item->ensurePolished();
  for (auto* child : item->childItems()) polish_items(child);
}

void geometry(QQuickItem* item, std::vector<QRectF>& out) {
  if (!item) return;
  out.emplace_back(item->x(), item->y(), item->width(), item->height());
  for (auto* child : item->childItems()) geometry(child, out);
}

// Positioners nest (a row of buttons in a bar in the page's column) and a pass
// settles one more level of them: lay out until a pass moves nothing, as the
// frame's own polish does, so the look holds the places the next frame draws.
void lay_out(QQuickItem* root) {
  std::vector<QRectF> before, after;
  geometry(root, before);
  for (int pass = 0; pass < 16; ++pass) {
    polish_items(root);
    after.clear();
    geometry(root, after);
    if (after == before) return;
    std::swap(before, after);
  }
}

// The window and its items into `file`, written aside and renamed: a reader
// that sees the file sees all of it.
void write_look(QQuickWindow* window, const QString& file, const QString& first_line) {
  QSaveFile f(file);
  if (!f.open(QIODevice::WriteOnly)) return;
  {
    QTextStream out(&f);
    if (!first_line.isEmpty()) out << first_line << "\n";
    out << "window title=" << window->title() << " id=" << window->winId() << " x=" << window->x()
        << " y=" << window->y() << " w=" << window->width() << " h=" << window->height()
        << " active=" << (window->isActive() ? 1 : 0) << "\n";
    lay_out(window->contentItem());
    write_items(out, window->contentItem(), QString());
  }
  f.commit();
}

// SIGUSR1 asks every probed window for a look now; the handler only wakes the UI thread.
int wake_fds[2] = {-1, -1};
void on_signal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(wake_fds[1], &c, 1);
}

std::vector<QPointer<QQuickWindow>>& probed_windows() {
  static std::vector<QPointer<QQuickWindow>> w;
  return w;
}

void answer_on_request(QQuickWindow* window, const QByteArray& prefix) {
  probed_windows().push_back(window);
  if (wake_fds[0] >= 0 || ::pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(wake_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [prefix] {
    char buf[64];
    while (::read(wake_fds[0], buf, sizeof buf) > 0) {
    }
    static int count = 0;
    ++count;
    for (const auto& w : probed_windows())
      if (w) write_look(w, QString::fromLocal8Bit(prefix) + QStringLiteral("-now.txt"),
                        QStringLiteral("snapshot %1").arg(count));
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace

void probe_event(const std::string& line) {
  const QByteArray prefix = qgetenv("KORVANE_PROBE");
  if (prefix.isEmpty()) return;
  QFile f(QString::fromLocal8Bit(prefix) + QStringLiteral("-events.txt"));
  if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(QByteArray::fromStdString(line + "\n"));
}

bool probe_attached() { return !qgetenv("KORVANE_PROBE").isEmpty(); }

void attach_probe(QQuickWindow* window) {
  static const QByteArray prefix = qgetenv("KORVANE_PROBE");
  static int counter = 0;
  // Windows with a look still waiting for their next frame: that look shows
  // every change made before it, so a burst of changes writes one.
  static std::vector<QPointer<QQuickWindow>> waiting;
  if (prefix.isEmpty()) return;
  if (std::find(probed_windows().begin(), probed_windows().end(), window) == probed_windows().end())
    answer_on_request(window, prefix);
  std::erase_if(waiting, [](const QPointer<QQuickWindow>& w) { return !w; });
  if (std::find(waiting.begin(), waiting.end(), window) != waiting.end()) return;
  waiting.push_back(window);
  const int n = counter++;
  auto conn = std::make_shared<QMetaObject::Connection>();
  *conn = QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, n, conn] {
    QObject::disconnect(*conn);
    std::erase(waiting, QPointer<QQuickWindow>(window));
    // Let the window system settle the geometry before reading it back.
    QTimer::singleShot(150, window, [window, n] {
      const QString base = QString::fromLocal8Bit(prefix) + QStringLiteral("-%1").arg(n);
      if (qgetenv("KORVANE_PROBE_SHOT") != "0") window->grabWindow().save(base + QStringLiteral(".png"));
      write_look(window, base + QStringLiteral(".txt"), QString());
      // Closing the last window quits, as it does for the user.
      if (qgetenv("KORVANE_PROBE_QUIT") == "1") window->close();
    });
  });
}

}  // namespace korvane::desktop::ui
