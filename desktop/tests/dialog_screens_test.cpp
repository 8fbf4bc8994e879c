// Screenshots of the host-key dialog in both themes and of the lock screen.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/event.h"
#include "desktop/workspace/credential_field.h"
#include "desktop/workspace/lock_screen.h"
#include "desktop/workspace/prompt_dialog.h"

namespace korvane::desktop::workspace {
namespace {

QVariantMap theme_roles(const char* name) {
  QFile f(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/themes/%1.json").arg(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  auto doc = QJsonDocument::fromJson(f.readAll()).object();
  return doc["themes"].toArray()[0].toObject()["korvane"].toObject()["roles"].toObject().toVariantMap();
}

class DialogScreens : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      qputenv("QSG_RENDER_LOOP", "basic");
      static int argc = 1;
      static char name[] = "dialog_screens_test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
    register_secure_types();
  }
  void SetUp() override {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      GTEST_SKIP() << "needs a QGuiApplication (run on its own)";
  }

  // Loads a view over `model` into a window and saves what it draws.
  QImage shoot(const char* qml, const char* prop, QObject* model, const QVariantMap& roles, QSize size,
               const QString& out) {
    QQmlComponent c(&engine_, QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/") + qml));
    QQuickWindow window;
    window.resize(size);
    window.setColor(QColor(roles["ground"].toString()));
    auto* item = qobject_cast<QQuickItem*>(
        c.createWithInitialProperties({{prop, QVariant::fromValue(model)}, {"roles", roles}}));
    EXPECT_TRUE(item) << c.errorString().toStdString();
    if (!item) return {};
    item->setParentItem(window.contentItem());
    if (!item->property("anchors").isValid() || item->width() == 0) item->setSize(size);
    item->setPosition({(size.width() - item->width()) / 2, (size.height() - item->height()) / 2});
    window.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QImage img = window.grabWindow();
    img.save(out);
    delete item;
    return img;
  }
  QQmlEngine engine_;
};

bridge::PromptRequest changed_key_request() {
  prompt::GatewayChoicePrompt p;
  p.header.id = "x";
  p.header.title = "db.example.org";
  p.header.route = {"bastion", "db.example.org"};
  p.header.route_index = 1;
  p.question = {"db.example.org", "SHA256:Vt8dSx0kz7Ew6+Ww0n8yF3dJx1c9eGq2dKq8tVb3Yzs",
                {"SHA256:Hq4uQ1dXbC6m1QeQy0n7kq3kUJ6p0rZ0rQ2mU3wJt8c"}, {1700000000000}};
  auto [tx, rx] = async::make_oneshot<prompt::UiResult<std::uint8_t>>();
  static std::vector<async::OneShotReceiver<prompt::UiResult<std::uint8_t>>> keep;  // the asker stays
  keep.push_back(std::move(rx));
  return bridge::PromptRequest(bridge::Asked<prompt::GatewayChoicePrompt, std::uint8_t>{std::move(p), std::move(tx)},
                               async::Event::make());
}

TEST_F(DialogScreens, HostKeyChangedInBothThemes) {
  for (const char* theme : {"korvane-dark", "korvane-light"}) {
    auto dialog = PromptDialog::open(changed_key_request(), i18n::Language::English);
    const auto roles = theme_roles(theme);
    const QString out = QStringLiteral(KORVANE_BINARY_DIR "/screens/host-key-changed-%1.png").arg(theme);
    QDir().mkpath(QStringLiteral(KORVANE_BINARY_DIR "/screens"));
    QImage img = shoot("PromptDialog.qml", "dialog", dialog.get(), roles, {720, 520}, out);
    ASSERT_FALSE(img.isNull());
    // The dialog's surface colour is the theme's, not a literal.
    EXPECT_EQ(img.pixelColor(360, 260).name(), QColor(roles["raised"].toString()).name()) << theme;
  }
}

TEST_F(DialogScreens, LockScreen) {
  bool clicked = false;
  LockScreen lock(i18n::Language::English, [&] { clicked = true; });
  lock.set_notice(QString::fromStdString(i18n::tr(i18n::Language::English, "dialog.unlock.wrong")));
  const auto roles = theme_roles("korvane-dark");
  QImage img = shoot("LockScreen.qml", "lock", &lock, roles, {800, 500},
                     QStringLiteral(KORVANE_BINARY_DIR "/screens/lock-screen.png"));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.pixelColor(5, 5).name(), QColor(roles["ground"].toString()).name());
  lock.unlock();
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(lock.notice().isEmpty());
}

}  // namespace
}  // namespace korvane::desktop::workspace
