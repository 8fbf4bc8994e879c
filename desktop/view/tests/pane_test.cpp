// The QML pane over the canvas: the paste confirmation and the search bar,
// grabbed as artefacts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <filesystem>

#include "desktop/view/terminal_item.h"
#include "desktop/view/tests/view_support.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::view {
namespace {

using testing::spin;
const auto section = testing::theme_section;

// Has the search bar and a waiting paste open together so that one grab shows both, then answers
// the paste. The search goes straight to the canvas and bypasses the query field, which the empty
// result text below relies on.
TEST(Pane, PasteDialogAndSearchBar) {
  // view_main sets this flag once it has started Xvfb and leaves it false on the offscreen
  // platform.
  KORVANE_REQUIRE_PEER(testing::g_have_display, "Xvfb");
  QQmlEngine engine;
  QQmlComponent comp(&engine, QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/TerminalPane.qml")));
  ASSERT_TRUE(comp.isReady()) << comp.errorString().toStdString();
  QQuickWindow window;
  window.resize(640, 340);
  std::unique_ptr<QObject> obj(comp.createWithInitialProperties(
      {{"roles", section(true)["roles"]}, {"terminalColors", section(true)["terminal"]}, {"hostLabel", "web-1"}}));
  ASSERT_TRUE(obj);
  auto* pane = qobject_cast<QQuickItem*>(obj.get());
  // This sets the visual parent only: obj still owns the pane and, being declared after window, is
  // destroyed before it.
  pane->setParentItem(window.contentItem());
  pane->setSize(QSizeF(640, 340));
  auto* canvas = pane->findChild<TerminalItem*>("terminal");
  ASSERT_TRUE(canvas);
  auto t = testing::start_terminal(80, 20);
  ASSERT_TRUE(t);
  canvas->attach(*t);
  window.show();
  (void)t->feed_blocking("$ ls\r\nfoo.txt  bar.txt  foo.log\r\n$ ");
  // Gives the window and the fed text time to reach the canvas before the search runs over it.
  spin(200);
  QMetaObject::invokeMethod(pane, "openSearch");
  auto* query = pane->findChild<QQuickItem*>("terminal-search");
  ASSERT_TRUE(query);
  canvas->search("foo");
  canvas->searchStep(true);
  canvas->paste(QStringLiteral("rm -rf build\nmake\x1b[2J"));
  spin(300);
  EXPECT_TRUE(canvas->paste_pending());
  auto dir = std::filesystem::path(KORVANE_BINARY_DIR) / "test-artefacts" / "view";
  std::filesystem::create_directories(dir);
  QImage img = window.grabWindow();
  img.save(QString::fromStdString((dir / "pane_paste_search.png").string()));
  auto* preview = pane->findChild<QObject*>("paste-preview");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->property("text").toString(), "rm -rf build\nmake\\u{1b}[2J");
  auto* result = pane->findChild<QObject*>("terminal-search-result");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->property("text").toString(), "");  // the query field itself is empty
  // Answers the confirmation; the paste counts as pending until then.
  canvas->finishPaste(0);
  spin(50);
  EXPECT_FALSE(canvas->paste_pending());
  t->close();
  t->join();
}

}  // namespace
}  // namespace korvane::desktop::view
