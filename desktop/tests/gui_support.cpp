#include "desktop/tests/gui_support.h"
#include "desktop/workspace/host_editor/key_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "common/async/runtime.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/frame/ui_clock.h"
#include "desktop/i18n/text.h"
#include "testsupport/xvfb.h"

namespace korvane::desktop::testing {
namespace {
// Lives as long as the process: the application, never destroyed, keeps its
// connection to the server to the end (Xlib ends the process when a server goes
// under a live connection). The server dies with the process (the kernel's
// signal when its starter ends); only its folder goes at exit.
testsupport::Xvfb* g_xvfb = nullptr;

void remove_server_folder() {
  std::error_code ec;
  if (g_xvfb) std::filesystem::remove_all(g_xvfb->log_path().parent_path(), ec);
}
bool g_gui = false;

// Checked while the GL driver is still loaded, so its own leaks can be named.
// The core runtime ends first, as the program's own end does: a job some test
// left on the blocking pool (a host editor's preview) finishes before the
// process takes its globals down or the leak check stops the threads.
class LeakCheckBeforeExit final : public ::testing::Environment {
public:
  void TearDown() override {
    async::stop_core_runtime();
#if defined(__SANITIZE_ADDRESS__)
    if (g_gui) __lsan_do_leak_check();
#endif
  }
};
[[maybe_unused]] auto* const g_leak_check = ::testing::AddGlobalTestEnvironment(new LeakCheckBeforeExit);
}  // namespace

bool have_display() { return g_xvfb != nullptr; }

bool ensure_gui_application(bool need_display) {
  if (!QCoreApplication::instance()) {
    if (testsupport::Xvfb::available()) {
      testsupport::XvfbOptions o;
      o.screen = "1600x1000x24";
      g_xvfb = new testsupport::Xvfb(o);
      std::atexit(remove_server_folder);
      qputenv("DISPLAY", g_xvfb->display().c_str());
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QSG_RENDER_LOOP", "basic");  // grabs with the threaded loop are flaky on this Qt
    static int argc = 1;
    static char name[] = "korvane_desktop_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    g_gui = true;
    for (auto f : QDir(KORVANE_SOURCE_DIR "/desktop/fonts").entryList({"*.ttf"}))
      QFontDatabase::addApplicationFont(KORVANE_SOURCE_DIR "/desktop/fonts/" + f);
    // The root view's lock screen and prompt dialogs use the secret field.
    workspace::register_secure_types();
    workspace::host_editor::register_key_file_types();
  }
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return !need_display || have_display();
}

QQuickItem* find_item(QQuickItem* at, const QString& name) { return workspace::find_named_item(at, name); }

QImage shoot_view(QQmlEngine& engine, const char* qml, const QVariantMap& props, QSize size, const QString& out) {
  QQmlComponent c(&engine, QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/") + qml));
  QQuickWindow window;
  window.resize(size);
  window.setColor(QColor(props.value("roles").toMap().value("ground").toString()));
  auto* item = qobject_cast<QQuickItem*>(c.createWithInitialProperties(props));
  EXPECT_TRUE(item) << c.errorString().toStdString();
  if (!item) return {};
  item->setParentItem(window.contentItem());
  if (!item->property("anchors").isValid() || item->width() == 0) item->setSize(size);
  item->setPosition({(size.width() - item->width()) / 2, (size.height() - item->height()) / 2});
  window.show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  QImage img = window.grabWindow();
  QDir().mkpath(QFileInfo(out).path());
  img.save(out);
  delete item;
  return img;
}

ShellStub::ShellStub(const char* theme) {
  QFile f(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/themes/%1.json").arg(theme));
  if (!f.open(QIODevice::ReadOnly)) return;
  auto t = QJsonDocument::fromJson(f.readAll()).object()["themes"].toArray()[0].toObject();
  dark = t["mode"].toString() == "dark";
  colors = t["colors"].toObject().toVariantMap();
  roles = t["korvane"].toObject()["roles"].toObject().toVariantMap();
  terminal = t["korvane"].toObject()["terminal"].toObject().toVariantMap();
}

QString ShellStub::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(i18n::Language::English, key.toStdString()));
}

}  // namespace korvane::desktop::testing
