// Screenshots of the workspace body (sidebar, top bar, host list, terminal
// area) over a fixture vault of nested groups, two groups called "Lab", an
// unknown group and 1000 hosts, at the sizes where the layout changes. Under
// Xvfb when it is installed, else on the offscreen platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "common/async/event.h"
#include "desktop/workspace/host_editor/key_files.h"
#include "common/async/runtime.h"
#include "desktop/bridge/ui_executor.h"

#include "desktop/tests/core_application.h"
#include "desktop/tests/gui_support.h"
#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/frame/window_task.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/menus/menu_bar.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {

using korvane::desktop::testing::find_item;
using korvane::desktop::testing::ShellStub;

// Keeps one workspace per test and draws it with shoot(), which builds a new shell, window and
// root item each time. State set on ws_ or sessions_ therefore carries over from one picture to
// the next, while item pointers do not. A second shoot() needs a TearDown() before it: shoot()
// replaces the shell that the old root was given and overwrites root_ without deleting it.
class LayoutScreens : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    (void)desktop::testing::ensure_gui_application();
    register_secure_types();  // the root's prompt dialog uses the secret field
    host_editor::register_key_file_types();
  }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(desktop::testing::ensure_gui_application(), "a QGuiApplication (run on its own)");
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    // The workspace gets a plain pointer to the fake, so sessions_ is declared before ws_ and is
    // destroyed after it.
    ws_->terminals().set_session_actions(&sessions_);
    auto v = testing::fixture_vault(1000);
    ws_->host_list().set_host_book(v.hosts, v.groups, v.tags, v.endpoints);
    // Kept so that a test can get from a fixture position to the id made for this run.
    hosts_ = v.hosts;
  }

  // Draws the workspace root at `size` and saves it; the item tree stays for checks.
  QImage shoot(QSizeF size, const QString& name, const char* theme = "korvane-dark") {
    shell_ = std::make_unique<ShellStub>(theme);
    QQmlComponent c(&engine_, QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/WorkspaceRoot.qml")));
    window_ = std::make_unique<QQuickWindow>();
    // As the program's window: it clears to the theme's ground, the root paints none.
    window_->setColor(QColor(shell_->roles["ground"].toString()));
    // Windows have whole pixel sizes: for a width of 899.5 the window is 900 wide and only the
    // root item gets the exact 899.5.
    window_->resize(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
    // Both objects go in as initial properties, so they are set before the root's bindings are
    // first evaluated. The caller owns the created item, and setParentItem() below does not change
    // that.
    root_ = qobject_cast<QQuickItem*>(c.createWithInitialProperties(
        {{"shell", QVariant::fromValue<QObject*>(shell_.get())}, {"workspace", QVariant::fromValue<QObject*>(ws_.get())}}));
    EXPECT_TRUE(root_) << c.errorString().toStdString();
    // EXPECT_TRUE does not leave the function, so this does. The null image is what the callers'
    // isNull() checks catch.
    if (!root_) return {};
    root_->setParentItem(window_->contentItem());
    QQmlProperty(root_, "anchors.fill", &engine_).reset();  // fractional widths need our own size
    root_->setSize(size);
    window_->show();
    // A fixed number of rounds lets layout and polish events settle before the grab; there is no
    // wait for a particular state.
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    QImage img = window_->grabWindow();
    QDir().mkpath(QStringLiteral(KORVANE_BINARY_DIR "/screens"));
    img.save(QStringLiteral(KORVANE_BINARY_DIR "/screens/%1.png").arg(name));
    return img;
  }
  // Tests also call this themselves between pictures, and gtest calls it once more at the end.
  // Setting root_ to null makes that second delete do nothing. The root goes before the window
  // whose content item is its visual parent.
  void TearDown() override {
    delete root_;
    root_ = nullptr;
    window_.reset();
  }
  // Popups (the tab menu) stand in the window's overlay, beside the root.
  QQuickItem* item(const std::string& name) const {
    return find_item(window_ ? window_->contentItem() : root_, QString::fromStdString(name));
  }
  // A missing item and a hidden one both give false, so a negative check does not tell them apart.
  bool shown(const char* name) const {
    auto* i = item(name);
    return i && i->isVisible();
  }
  QString text_of(const char* name) const {
    auto* i = item(name);
    return i ? i->property("text").toString() : QString();
  }
  // Takes the index of a Host entry in the fixture; another kind of entry makes std::get throw.
  // The session string is the key under which sessions_ later looks up status and recovery for
  // this tab.
  void open_tab(std::size_t i, const std::string& session) {
    const auto& h = std::get<vault::records::Host>(hosts_[i]);
    ws_->terminals().select_host(QString::fromStdString(h.id.to_string()));
    ws_->terminals().session_opened(h.id, session, "");
  }

  testing::FakeSessions sessions_;
  std::unique_ptr<Workspace> ws_;
  std::vector<HostEntry> hosts_;
  std::unique_ptr<ShellStub> shell_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* root_ = nullptr;
};

// Pins both limits of the top bar. At 899.5 the sync and full-screen items are hidden, at 900 they
// appear without the sync text, and at 1260 the text is there too. The half pixel shows that the
// limit is compared with the real width and not with a rounded one.
TEST_F(LayoutScreens, HostListAtTheTopBarThresholds) {
  struct Case {
    double width;
    bool wide, label;
  };
  for (auto c : {Case{899.5, false, false}, Case{900, true, false}, Case{1260, true, true}}) {
    ws_->layout().set_sync_indicator(2, false);
    QImage img = shoot({c.width, 720}, QStringLiteral("hosts-%1").arg(c.width));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(shown("workspace-sync"), c.wide) << c.width;
    EXPECT_EQ(shown("workspace-fullscreen"), c.wide) << c.width;
    // Compared as a bool, because the narrower cases only require that the full text is not shown,
    // whatever stands there instead.
    EXPECT_EQ(text_of("workspace-sync") == shell_->tr(QStringLiteral("workspace.sync_done")), c.label) << c.width;
    EXPECT_TRUE(shown("host-list"));
    // Hosts are in front: the sidebar leaves out its host list, new host and import.
    EXPECT_FALSE(shown("sidebar-host-area"));
    EXPECT_FALSE(shown("sidebar-new-host"));
    EXPECT_TRUE(shown("sidebar-settings"));
    // Nothing covers the ground in the corner.
    EXPECT_EQ(img.pixelColor(img.width() - 3, img.height() - 3).name(),
              QColor(shell_->roles["ground"].toString()).name());
    // Needed before the next width, since shoot() builds a new root and shell.
    TearDown();
  }
}

// An open tab puts the terminal in front, which is when the sidebar may show its own host area.
// 540 pixels of height are enough and 539 are not; the session header and the new host button stay
// at both heights.
TEST_F(LayoutScreens, SidebarHostAreaNeeds540Pixels) {
  open_tab(0, "s1");
  for (auto [height, expect] : {std::pair{540.0, true}, std::pair{539.0, false}}) {
    QImage img = shoot({1260, height}, QStringLiteral("terminal-%1").arg(height));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(shown("sidebar-host-area"), expect) << height;
    EXPECT_TRUE(shown("session-header"));
    EXPECT_TRUE(shown("sidebar-new-host"));
    TearDown();
  }
}

TEST_F(LayoutScreens, SplitBroadcastAndRecovery) {
  open_tab(0, "s1");
  open_tab(2, "s2");
  ws_->terminals().split_active_tab(0);
  ws_->terminals().start_broadcast();
  // Recovery is looked up by session id, so this touches the tab of s2 only; s1 has no entry and
  // gets a default RecoveryView.
  sessions_.recoveries["s2"] = {RecoveryView::waiting_network, 1, 0};
  QImage img = shoot({1260, 720}, QStringLiteral("split-broadcast"));
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(shown("broadcast-active"));
  EXPECT_TRUE(shown("recovery-banner"));
  EXPECT_TRUE(shown("retry-recovery"));
  TearDown();
  // Saves the same state in the light theme for looking at; nothing is checked in it.
  shoot({1260, 720}, QStringLiteral("split-broadcast-light"), "korvane-light");
}

// The tab menu under its button, over the terminal area; its rename entry
// puts a field in place of the tab's title.
TEST_F(LayoutScreens, TabMenuOpensUnderItsButtonAndRenames) {
  open_tab(0, "s1");
  open_tab(2, "s2");
  // Item names carry the tab's key and not its position, so the key has to be read from the
  // workspace.
  const auto key = std::to_string(ws_->tabs()[0].tab_key);
  ASSERT_FALSE(shoot({1260, 720}, QStringLiteral("tab-menu-closed")).isNull());
  EXPECT_FALSE(shown("tab-menu"));
  auto* button = item("tab-menu-" + key);
  ASSERT_TRUE(button);
  // Emits the signal directly, so the test does not depend on where the button lies.
  QMetaObject::invokeMethod(button, "clicked");
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  // Grabbed from the standing window, because another shoot() would build a new root and lose the
  // open menu.
  QImage img = window_->grabWindow();
  img.save(QStringLiteral(KORVANE_BINARY_DIR "/screens/tab-menu-open.png"));
  ASSERT_TRUE(shown("tab-menu"));
  for (const char* e : {"tabs.rename", "tabs.right", "keyboard.action.close_tab", "tabs.close_others", "tabs.close_right"})
    EXPECT_TRUE(shown((std::string("tab-menu-entry-") + e).c_str())) << e;
  // The first of two tabs has a neighbour on its right only, so moving right and closing to the
  // right are offered and moving left is not.
  EXPECT_FALSE(shown("tab-menu-entry-tabs.left"));
  auto* menu = item("tab-menu");
  // The button's lower left corner in scene coordinates; the menu's top may touch this line but
  // not lie above it.
  const auto below = button->mapToScene({0, button->height()});
  EXPECT_GE(menu->mapToScene({0, 0}).y(), below.y());
  // Drawn over the terminal area, in the theme's surface colour.
  const auto at = menu->mapToScene({menu->width() - 4, menu->height() / 2}).toPoint();
  EXPECT_EQ(img.pixelColor(at).name(), QColor(shell_->roles["surface"].toString()).name());

  auto* bar = item("workspace-top-bar");
  // The argument is wrapped in a QVariant because QML functions with untyped parameters are
  // invoked that way.
  QMetaObject::invokeMethod(bar, "runEntry", Q_ARG(QVariant, 0));  // rename
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(shown("tab-menu"));
  auto* field = item("tab-rename-" + key);
  ASSERT_TRUE(field);
  ASSERT_TRUE(field->isVisible());
  EXPECT_TRUE(field->hasActiveFocus());
  // The tags must come back as typed in the tab strip below, neither stripped nor escaped.
  field->setProperty("text", QStringLiteral("prod <b>db</b>"));
  QMetaObject::invokeMethod(field, "accepted");
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(field->isVisible());
  EXPECT_EQ(ws_->terminals().tab_strip_q()[0].toMap()["title"].toString(), "prod <b>db</b>");
}

// A failed connection and a group filter are set up together, so the picture proves that the error
// and both filter controls have room at the same time. The group's id is read back from the page's
// own rows.
TEST_F(LayoutScreens, GroupFilterAndFailure) {
  const auto& h = std::get<vault::records::Host>(hosts_[1]);
  ws_->terminals().select_host(QString::fromStdString(h.id.to_string()));
  ws_->terminals().session_failed({CodedError::core(ErrorCode::auth_failed), "admin@db.berlin.example.org:22", h.id, std::pair<std::uint8_t, std::uint8_t>{2, 3}});
  ws_->host_list().set_group_filter(2, QString::fromStdString(ws_->host_list().groups()[0].entry.id.to_string()));
  ws_->host_list().toggle_include_subgroups();
  QImage img = shoot({1260, 720}, QStringLiteral("hosts-filtered-failure"));
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(shown("connection-error"));
  EXPECT_TRUE(shown("include-subgroups"));
  EXPECT_TRUE(shown("clear-group-filter"));
}

TEST_F(LayoutScreens, ImportedNamesStayPlainText) {
  // Matches the addresses of four fixture hosts (berlin-db, the markup name, the bidi name and
  // orphan), so the two rows wanted here are not lost among 1000 others.
  ws_->host_list().search_changed("example.org");
  QImage img = shoot({1260, 720}, QStringLiteral("hosts-imported-names"));
  ASSERT_FALSE(img.isNull());
  const auto& markup = std::get<vault::records::Host>(hosts_[4]);
  const auto& bidi = std::get<vault::records::Host>(hosts_[5]);
  auto* name = item("host-name-" + markup.id.to_string());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->property("text").toString().toStdString(), markup.name);
  EXPECT_EQ(name->property("textFormat").toInt(), 0);  // Text.PlainText: no <img> is loaded
  auto* escaped = item("host-name-" + bidi.id.to_string());
  ASSERT_NE(escaped, nullptr);
  // The override character is written out as an escape. Left in the text, it would reverse what
  // follows and make the name look as if it ended in "exe.jpg".
  EXPECT_EQ(escaped->property("text").toString(), "evil\\u{202e}gpj.exe");
  // Enter on the list opens the current host, as a click does.
  auto* list = item("host-list");
  ASSERT_NE(list, nullptr);
  list->setProperty("currentIndex", 1);
  // A key event sent to the window goes to the item with active focus, so the list must have it
  // first.
  list->forceActiveFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &enter);
  // sendEvent() delivers before it returns, so no event rounds are needed. Only the number of
  // opens is checked, not which host was opened.
  EXPECT_EQ(sessions_.opened.size(), 1u);
}

// The region of a picture an item covers, for telling two pictures apart there.
QImage region(const QImage& img, QQuickItem* item) {
  // Rounded outwards to whole pixels, so partly covered edges are included. Scene units serve as
  // image pixels, which fits a device pixel ratio of 1.
  const auto r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
  return img.copy(r);
}

// Follows one held call through the fake clock: at 199 ms the layer is there but draws nothing, at
// 200 ms it becomes visible as a picture, and after the answer it is gone. The pictures come from
// one unchanged window, so they can be compared pixel by pixel.
TEST_F(LayoutScreens, TheWaitLayerShowsOverASlowCallAfter200Ms) {
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  bridge::init_ui_executor();
  auto core = std::make_shared<bridge::CoreState>();
  core->runtime = *rt;
  bridge::CoreBridge bridge(*rt, core);
  ASSERT_FALSE(shoot({1260, 720}, QStringLiteral("wait-layer-before")).isNull());
  auto grab = [&](const QString& name) {
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    QImage img = window_->grabWindow();
    // The first grab uses the name that shoot() used above, so it replaces that file.
    img.save(QStringLiteral(KORVANE_BINARY_DIR "/screens/%1.png").arg(name));
    return img;
  };
  // The reference is a later frame too: the first one's glyphs can come out a
  // few pixels apart from every frame after it.
  QImage before = grab(QStringLiteral("wait-layer-before"));
  // A core call that answers only when the test lets it.
  auto gate = std::make_shared<async::Event>();
  bool answered = false;
  run_core_action(
      *ws_, bridge,
      [gate](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<Result<int>> {
        // Suspends the coroutine until gate->set(), so the call stays pending however long the
        // grabs take in real time.
        co_await gate->wait();
        co_return 1;
      },
      [&](Workspace&, Result<int>) { answered = true; });
  // The reference cast throws if the workspace runs on another clock, so the test cannot go on
  // with real time.
  auto& clock = dynamic_cast<testing::FakeClock&>(ws_->clock());
  clock.advance(std::chrono::milliseconds(199));
  QImage pending = grab(QStringLiteral("wait-layer-pending"));
  auto* layer = item("wait-layer");
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->isVisible());  // swallowing input already, but empty
  EXPECT_EQ(region(pending, layer), region(before, layer));
  clock.advance(std::chrono::milliseconds(1));
  QImage busy = grab(QStringLiteral("wait-layer"));
  EXPECT_TRUE(ws_->wait_shown());
  EXPECT_NE(region(busy, layer), region(before, layer));
  // A click under the layer reaches nothing below it.
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(600, 400));
  // Opening a host would be recorded here by the fake.
  EXPECT_TRUE(sessions_.opened.empty());
  gate->set();
  // Setting the gate only lets the coroutine go on; its answer arrives later, so events are pumped
  // until the callback has run.
  ASSERT_TRUE(::korvane::desktop::testing::pump_until([&] { return answered; }));
  QImage after = grab(QStringLiteral("wait-layer-after"));
  EXPECT_FALSE(layer->isVisible());
  EXPECT_EQ(ws_->wait_count(), 0u);
  EXPECT_EQ(region(after, layer), region(before, layer));
}

TEST_F(LayoutScreens, TheMenuBarOpensAndMovesByKeys) {
  QImage closed = shoot({1260, 720}, QStringLiteral("menu-bar-closed"));
  ASSERT_FALSE(closed.isNull());
  // Key clicks reach the focused item, so without this the shortcut might not arrive at the root.
  root_->forceActiveFocus();
  QTest::keyClick(window_.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(ws_->menu_open());
  QTest::keyClick(window_.get(), Qt::Key_Down);
  QTest::keyClick(window_.get(), Qt::Key_Right);
  // Right goes to the next menu shown (Edit is not, without a terminal).
  const auto menus_shown = ws_->menu_bar().visible_menus();
  ASSERT_GE(menus_shown.size(), 2u);
  // visible_menus() gives menu indexes and hidden menus leave gaps, so the second menu shown need
  // not have index 1.
  const int second = menus_shown[1];
  EXPECT_EQ(ws_->menu_bar().open_menu_index(), second);
  // Changing menus puts the focus on the first entry of the new one, although Down was pressed
  // before; the next Down moves it to 1.
  EXPECT_EQ(ws_->menu_bar().focus_index(), 0);
  QTest::keyClick(window_.get(), Qt::Key_Down);
  EXPECT_EQ(ws_->menu_bar().focus_index(), 1);
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
  QImage open = window_->grabWindow();
  open.save(QStringLiteral(KORVANE_BINARY_DIR "/screens/menu-bar-open.png"));
  // Each title looked at here has an item called "app-menu", so the search starts at the title and
  // not at the window.
  auto* menus = find_item(item("menu-title-" + std::to_string(second)), QStringLiteral("app-menu"));
  ASSERT_NE(menus, nullptr);
  EXPECT_TRUE(menus->isVisible());
  EXPECT_FALSE(find_item(item("menu-title-0"), QStringLiteral("app-menu"))->isVisible());
  EXPECT_NE(region(open, menus), region(closed, menus));
  // Every label ends before its shortcut begins.
  for (const auto& v : ws_->menu_bar().items_q()) {
    const auto key = v.toMap().value(QStringLiteral("key")).toString();
    auto* row = find_item(menus, key);
    ASSERT_NE(row, nullptr) << key.toStdString();
    const auto kids = row->childItems();
    ASSERT_GE(kids.size(), 2);
    // The first child is the label and the second the shortcut. The implicit width is what the
    // whole text needs, so a label cut short to fit also fails. A label at x = 12 that needs 100
    // pixels allows a shortcut from x = 120 on.
    EXPECT_LE(kids[0]->x() + kids[0]->implicitWidth() + 8, kids[1]->x()) << key.toStdString();
  }
  // Escape closes it and the page looks as before.
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_FALSE(ws_->menu_open());
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
  // The area is measured again from the closed menu, so the comparison also relies on the menu
  // keeping its place and size.
  EXPECT_EQ(region(window_->grabWindow(), menus), region(closed, menus));
}

}  // namespace
}  // namespace korvane::desktop::workspace
