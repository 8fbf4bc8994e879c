#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/host_editor/key_files.h"
#include "desktop/view/terminal_item.h"
#include "desktop/ui/launch.h"

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickGraphicsConfiguration>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "desktop/entry/start_trace.h"
#include "desktop/platform/gl_preload.h"
#include "desktop/shell/window_options.h"
#include "desktop/theme/theme_registry.h"
#include "desktop/ui/shell_model.h"
#include "desktop/ui/startup.h"
#include "common/async/runtime.h"
#include "term/binding/terminal.h"

namespace korvane::desktop::ui {
namespace {

// Qt's own dialogs (the file and folder choosers) draw inside the window with
// the window's palette: made from the theme's roles, they match the window and
// a selected row reads as the program's own. The palette is the window's
// QML-side object, so it is reached through its properties.
void apply_palette(QQuickWindow* window, const QVariantMap& roles, const QVariantMap& terminal) {
  auto* palette = window->property("palette").value<QObject*>();
  if (!palette) return;
  auto c = [&roles](const char* name) { return QColor(roles.value(QString::fromLatin1(name)).toString()); };
  const std::pair<const char*, const char*> colours[] = {
      {"window", "surface"},       {"windowText", "text"},      {"base", "ground"},
      {"alternateBase", "raised"}, {"text", "text"},            {"placeholderText", "caption"},
      {"button", "selected"},      {"buttonText", "on_selected"}, {"brightText", "text"},
      {"toolTipBase", "raised"},   {"toolTipText", "text"},     {"light", "line_strong"},
      {"midlight", "line_strong"}, {"mid", "line"},             {"dark", "line"},
      {"shadow", "ground"},        {"link", "accent"},          {"linkVisited", "accent"}};
  // A selected row is marked as the terminal marks a selection: its letters
  // read on the mark and on the mark's faint tint alike.
  const QColor mark(terminal.value(QStringLiteral("selection")).toString());
  const QColor marked(terminal.value(QStringLiteral("selection_text")).toString());
  // Every group: a window without focus draws with the inactive one.
  for (const char* group : {"active", "inactive"})
    if (auto* g = palette->property(group).value<QObject*>()) {
      for (const auto& [property, role] : colours) g->setProperty(property, c(role));
      g->setProperty("highlight", mark);
      g->setProperty("highlightedText", marked);
    }
  if (auto* disabled = palette->property("disabled").value<QObject*>())
    for (const char* property : {"windowText", "text", "buttonText"}) disabled->setProperty(property, c("caption"));
}

theme::CurrentTheme load_themes() {
  theme::ThemeRegistry registry;
  for (const char* name : {"korvane-dark", "korvane-light"}) {
    if (auto err = registry.register_text(theme::builtin_text(QString::fromLatin1(name))))
      std::fprintf(stderr, "theme: %s\n", err->c_str());
  }
  theme::CurrentTheme current{theme::kit_default(true), theme::kit_default(false), true};
  if (auto* t = registry.find(QStringLiteral("korvane-dark"))) current.dark = *t;
  if (auto* t = registry.find(QStringLiteral("korvane-light"))) current.light = *t;
  current.dark_mode = true;
  // Tests look at the light variant this way; the program itself starts dark.
  if (qgetenv("KORVANE_PROBE_THEME") == "light") current.dark_mode = false;
  return current;
}

shell::WindowGeometry current_window_geometry() {
  std::optional<shell::Rect> primary;
  if (auto* s = QGuiApplication::primaryScreen()) {
    auto g = s->geometry();
    primary = shell::Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
  }
  std::vector<shell::Rect> displays;
  for (auto* s : QGuiApplication::screens()) {
    auto g = s->geometry();
    displays.push_back({double(g.x()), double(g.y()), double(g.width()), double(g.height())});
  }
  return shell::window_geometry(primary, displays);
}

// The first frames, when traced. "frame N" is when the UI thread hears of a
// swap; the render thread's own marks say when it set up GL and drew, and an
// expose is where the UI thread waits for the render thread's whole frame.
class FrameTrace : public QObject {
 public:
  explicit FrameTrace(QQuickWindow* window) : QObject(window) {
    window->installEventFilter(this);
    QObject::connect(window, &QQuickWindow::frameSwapped, this, [n = 0]() mutable {
      if (++n <= 30) entry::start_mark(("frame " + std::to_string(n)).c_str());
    });
    QObject::connect(
        window, &QQuickWindow::sceneGraphInitialized, this, [] { entry::start_mark("scene-graph-ready"); },
        Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::beforeRendering, this, numbered("render"), Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, this, numbered("swapped"), Qt::DirectConnection);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Expose && ++exposes_ <= 5) entry::start_mark(("expose " + std::to_string(exposes_)).c_str());
    return false;
  }

 private:
  // On the render thread only: the counter is its own.
  static std::function<void()> numbered(const char* what) {
    return [what, n = 0]() mutable {
      if (++n <= 5) entry::start_mark((std::string(what) + " " + std::to_string(n)).c_str());
    };
  }
  int exposes_ = 0;
};

void trace_first_frames(QQuickWindow* window) { new FrameTrace(window); }

// The one window: start-up shows it with the error view or the workspace in
// it, so its first frame is that view, not an empty one before it.
QQuickWindow* new_window(ShellModel& shell) {
  auto* model = &shell;
  auto* window = new QQuickWindow;
  entry::start_mark("window-made");
  const auto g = current_window_geometry();
  window->setTitle(QStringLiteral("Korvane"));
  // The window's clear colour is the workspace's ground (its root item paints
  // none), so it follows the theme.
  auto ground = [window, model] { window->setColor(QColor(model->roles().value(QStringLiteral("ground")).toString())); };
  ground();
  QObject::connect(model, &ShellModel::themeChanged, window, ground);
  auto palette = [window, model] { apply_palette(window, model->roles(), model->terminal()); };
  palette();
  QObject::connect(model, &ShellModel::themeChanged, window, palette);
  window->setGeometry(g.x, g.y, g.width, g.height);
  // The window is flat 2D with rectangular clips only: it needs no depth or
  // stencil test, and without their buffers each frame does less and keeps
  // four bytes a pixel fewer.
  QSurfaceFormat format = window->requestedFormat();
  format.setDepthBufferSize(0);
  format.setStencilBufferSize(0);
  window->setFormat(format);
  QQuickGraphicsConfiguration graphics = window->graphicsConfiguration();
  graphics.setDepthBufferFor2D(false);
  window->setGraphicsConfiguration(graphics);
  if (entry::start_trace_on()) trace_first_frames(window);
  return window;
}

}  // namespace

int run_ui(int& argc, char** argv, shell::LaunchInput input) {
  // Qt holds every window update back 5 ms by default, for nothing here: a
  // burst of updates is folded into one frame either way, and a key's echo
  // should not wait. A value the user set wins.
  if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  // Identity.
  QGuiApplication::setDesktopFileName(QStringLiteral(KORVANE_APP_ID));
  // The window's GL driver loads on a thread of its own meanwhile the rest
  // starts (a library loading meanwhile waits for it: there is less of that
  // from here on than after the application's plugins come in).
  platform::GlPreload gl;
  gl.start(platform::GlEnvironment::current());
  QGuiApplication app(argc, argv);
  entry::start_mark("app");
  // The window's GL set-up belongs to this display: the preload's thread does
  // it here, beside the rest of the start, instead of the UI thread in the
  // window's creation.
  if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>()) gl.warm(x11->display());
  QGuiApplication::setApplicationName(QStringLiteral("korvane"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/Korvane/icons/korvane.png")));

  // Themes, then the kit's language; the last window closing quits.
  auto* model = new ShellModel(input.language, load_themes(), &app);
  entry::start_mark("themes");
  QLocale::setDefault(input.language == i18n::Language::German ? QLocale(QLocale::German, QLocale::Germany)
                                                                 : QLocale(QLocale::English, QLocale::UnitedStates));
  QGuiApplication::setQuitOnLastWindowClosed(true);

  workspace::register_secure_types();
  workspace::host_editor::register_key_file_types();
  view::register_view_types();
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  // Qt.quit() in a view only signals the engine; the application must listen.
  QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  // The core boots on its own threads meanwhile the window comes up.
  Startup startup(engine, *model, std::move(input));
  startup.launch();
  entry::start_mark("launched");
  // The window comes once the driver is in and set up: its creation is the
  // window system's GL set-up, which never runs beside the preload. Until then
  // the event loop runs, so that a core up first has the workspace's tree
  // built meanwhile (the window takes it in).
  bool window_made = false;
  auto make_window = [&gl, &startup, model, &window_made] {
    if (std::exchange(window_made, true)) return;
    gl.wait();
    // Which GL the window takes, for the trace to tell the two starts apart.
    entry::start_mark(gl.egl() ? "gl-loaded egl" : "gl-loaded");
    startup.set_window(new_window(*model));
  };
  startup.set_window_source(make_window, [&gl] { return gl.over(); });
  gl.on_done([&app, make_window] {
    if (QThread::currentThread() == app.thread()) make_window();
    else QMetaObject::invokeMethod(&app, make_window, Qt::QueuedConnection);
  });
  int rc = QGuiApplication::exec();
  // The preload's thread posts to the application: it ends before the application does.
  gl.wait();
  startup.quit();
  // Every thread the program started ends here: the core's workers and pool
  // (the local shells' threads are joined on the pool), then any terminal
  // worker whose last handle went on its own thread.
  async::stop_core_runtime();
  term::join_ended_workers();
  return rc;
}

}  // namespace korvane::desktop::ui
