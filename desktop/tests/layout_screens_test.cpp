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

#include "desktop/tests/gui_support.h"
#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/credential_field.h"
#include "desktop/workspace/workspace.h"
#include "testsupport/xvfb.h"

namespace korvane::desktop::workspace {
namespace {

using korvane::desktop::testing::find_item;
using korvane::desktop::testing::ShellStub;

class LayoutScreens : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    (void)desktop::testing::ensure_gui_application();
    register_secure_types();  // the root's prompt dialog uses the secret field
  }
  void SetUp() override {
    if (!desktop::testing::ensure_gui_application())
      GTEST_SKIP() << "needs a QGuiApplication (run on its own)";
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>());
    ws_->layout().set_session_actions(&sessions_);
    auto v = testing::fixture_vault(1000);
    ws_->layout().set_host_book(v.hosts, v.groups, v.tags, v.endpoints);
    hosts_ = v.hosts;
  }

  // Draws the workspace root at `size` and saves it; the item tree stays for checks.
  QImage shoot(QSizeF size, const QString& name, const char* theme = "korvane-dark") {
    shell_ = std::make_unique<ShellStub>(theme);
    QQmlComponent c(&engine_, QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/WorkspaceRoot.qml")));
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
    root_ = qobject_cast<QQuickItem*>(c.createWithInitialProperties(
        {{"shell", QVariant::fromValue<QObject*>(shell_.get())}, {"workspace", QVariant::fromValue<QObject*>(ws_.get())}}));
    EXPECT_TRUE(root_) << c.errorString().toStdString();
    if (!root_) return {};
    root_->setParentItem(window_->contentItem());
    QQmlProperty(root_, "anchors.fill", &engine_).reset();  // fractional widths need our own size
    root_->setSize(size);
    window_->show();
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    QImage img = window_->grabWindow();
    QDir().mkpath(QStringLiteral(KORVANE_BINARY_DIR "/screens"));
    img.save(QStringLiteral(KORVANE_BINARY_DIR "/screens/%1.png").arg(name));
    return img;
  }
  void TearDown() override {
    delete root_;
    root_ = nullptr;
    window_.reset();
  }
  QQuickItem* item(const std::string& name) const { return find_item(root_, QString::fromStdString(name)); }
  bool shown(const char* name) const {
    auto* i = item(name);
    return i && i->isVisible();
  }
  QString text_of(const char* name) const {
    auto* i = item(name);
    return i ? i->property("text").toString() : QString();
  }
  void open_tab(std::size_t i, const std::string& session) {
    const auto& h = std::get<vault::records::Host>(hosts_[i]);
    ws_->layout().select_host(QString::fromStdString(h.id.to_string()));
    ws_->layout().session_opened(h.id, session, "");
  }

  testing::FakeSessions sessions_;
  std::unique_ptr<Workspace> ws_;
  std::vector<HostEntry> hosts_;
  std::unique_ptr<ShellStub> shell_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* root_ = nullptr;
};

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
    EXPECT_EQ(text_of("workspace-sync") == shell_->tr(QStringLiteral("workspace.sync_done")), c.label) << c.width;
    EXPECT_TRUE(shown("host-list"));
    // Hosts are in front: the sidebar leaves out its host list, new host and import.
    EXPECT_FALSE(shown("sidebar-host-area"));
    EXPECT_FALSE(shown("sidebar-new-host"));
    EXPECT_TRUE(shown("sidebar-settings"));
    // The ground comes from the theme's role.
    EXPECT_EQ(img.pixelColor(img.width() - 3, img.height() - 3).name(),
              QColor(shell_->roles["ground"].toString()).name());
    TearDown();
  }
}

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
  ws_->layout().split_active_tab(0);
  ws_->layout().start_broadcast();
  sessions_.recoveries["s2"] = {RecoveryView::waiting_network, 1, 0};
  QImage img = shoot({1260, 720}, QStringLiteral("split-broadcast"));
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(shown("broadcast-active"));
  EXPECT_TRUE(shown("recovery-banner"));
  EXPECT_TRUE(shown("retry-recovery"));
  TearDown();
  shoot({1260, 720}, QStringLiteral("split-broadcast-light"), "korvane-light");
}

TEST_F(LayoutScreens, GroupFilterAndFailure) {
  const auto& h = std::get<vault::records::Host>(hosts_[1]);
  ws_->layout().select_host(QString::fromStdString(h.id.to_string()));
  ws_->layout().session_failed({CodedError::core(ErrorCode::auth_failed), "admin@db.berlin.example.org:22", h.id, std::pair<std::uint8_t, std::uint8_t>{2, 3}});
  ws_->layout().set_group_filter(2, QString::fromStdString(ws_->layout().groups()[0].entry.id.to_string()));
  ws_->layout().toggle_include_subgroups();
  QImage img = shoot({1260, 720}, QStringLiteral("hosts-filtered-failure"));
  ASSERT_FALSE(img.isNull());
  EXPECT_TRUE(shown("connection-error"));
  EXPECT_TRUE(shown("include-subgroups"));
  EXPECT_TRUE(shown("clear-group-filter"));
}

TEST_F(LayoutScreens, ImportedNamesStayPlainText) {
  ws_->layout().search_changed("example.org");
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
  EXPECT_EQ(escaped->property("text").toString(), "evil\\u{202e}gpj.exe");
  // Enter on the list opens the current host, as a click does.
  auto* list = item("host-list");
  ASSERT_NE(list, nullptr);
  list->setProperty("currentIndex", 1);
  list->forceActiveFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &enter);
  EXPECT_EQ(sessions_.opened.size(), 1u);
}

}  // namespace
}  // namespace korvane::desktop::workspace

