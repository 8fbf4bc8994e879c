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
#include "desktop/workspace/host_editor/key_files.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/groups/groups_page.h"
#include "desktop/workspace/host_editor/host_editor.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/prompts/prompt_dialog.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/tests/gui_support.h"
#include "desktop/tests/workspace_fakes.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {

QVariantMap theme_roles(const char* name) { return desktop::testing::ShellStub(name).roles; }

// Fixture for tests that render QML views off screen and read single pixels back. GoogleTest
// builds a new fixture for each test, so the shots inside one test share an engine while two tests
// do not. The models live in the test bodies and are therefore gone before engine_ is.
class DialogScreens : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Qt allows one application object per process, so an existing one is kept. It may be of a
    // plainer kind that cannot draw, which SetUp checks before each test.
    if (!QCoreApplication::instance()) {
      // Both variables are read while the application and its windows start, so they must be set
      // before the constructor below runs.
      qputenv("QT_QPA_PLATFORM", "offscreen");
      qputenv("QSG_RENDER_LOOP", "basic");
      // QGuiApplication keeps a reference to argc and uses argv for as long as it lives. Plain
      // locals would dangle once this function returns, hence the statics.
      static int argc = 1;
      static char name[] = "dialog_screens_test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
    // Registration stands outside the condition, so it also happens when the application already
    // existed. It has to come before any view that uses these types is loaded.
    register_secure_types();
    host_editor::register_key_file_types();
  }
  void SetUp() override {
    // The cast gives null both when there is no application and when there is only a
    // QCoreApplication, so the one check covers both.
    KORVANE_REQUIRE_PEER(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), "a QGuiApplication (run on its own)");
  }

  // Loads a view over `model` into a window and saves what it draws.
  QImage shoot(const char* qml, const char* prop, QObject* model, const QVariantMap& roles, QSize size,
               const QString& out) {
    // The view gets two initial properties: the model under the name in `prop`, which differs per
    // QML file, and the theme colours under "roles".
    return desktop::testing::shoot_view(engine_, qml, {{prop, QVariant::fromValue(model)}, {"roles", roles}}, size, out);
  }
  QQmlEngine engine_;
};

// Builds the question shown when a server's key no longer matches: one offered fingerprint against
// one known fingerprint with its time. The route has two stops, and index 1, counted from zero, is
// db.example.org, the same name as in the title.
bridge::PromptRequest changed_key_request() {
  prompt::GatewayChoicePrompt p;
  p.header.id = "x";
  p.header.title = "db.example.org";
  p.header.route = {"bastion", "db.example.org"};
  p.header.route_index = 1;
  p.question = {"db.example.org", "SHA256:Vt8dSx0kz7Ew6+Ww0n8yF3dJx1c9eGq2dKq8tVb3Yzs",
                {"SHA256:Hq4uQ1dXbC6m1QeQy0n7kq3kUJ6p0rZ0rQ2mU3wJt8c"}, {1700000000000}};
  auto [tx, rx] = async::make_oneshot<prompt::UiResult<std::uint8_t>>();
  // The receiving end would otherwise be destroyed on return, leaving the dialog with a question
  // nobody waits for. Being static, the list holds one receiver per call until the process ends.
  static std::vector<async::OneShotReceiver<prompt::UiResult<std::uint8_t>>> keep;  // the asker stays
  keep.push_back(std::move(rx));
  return bridge::PromptRequest(bridge::Asked<prompt::GatewayChoicePrompt, std::uint8_t>{std::move(p), std::move(tx)},
                               async::Event::make());
}

TEST_F(DialogScreens, HostKeyChangedInBothThemes) {
  for (const char* theme : {"korvane-dark", "korvane-light"}) {
    auto dialog = PromptDialog::open(changed_key_request(), i18n::Language::English);
    const auto roles = theme_roles(theme);
    // The theme name goes into the file name, so the second pass does not overwrite the picture of
    // the first.
    const QString out = QStringLiteral(KORVANE_BINARY_DIR "/screens/host-key-changed-%1.png").arg(theme);
    QDir().mkpath(QStringLiteral(KORVANE_BINARY_DIR "/screens"));
    // At 720 by 520 the pixel read below, 360,260, is the exact centre of the picture. A change of
    // size or layout can put text or a control there and break the colour check.
    QImage img = shoot("PromptDialog.qml", "dialog", dialog.get(), roles, {720, 520}, out);
    ASSERT_FALSE(img.isNull());
    // The dialog's surface colour is the theme's, not a literal.
    EXPECT_EQ(img.pixelColor(360, 260).name(), QColor(roles["raised"].toString()).name()) << theme;
  }
}

TEST_F(DialogScreens, LockScreen) {
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  int opens = 0;
  // The opener only counts its calls and never runs the callback it is given, so the lock screen
  // gets no answer to its attempt.
  LockScreen lock(ws, [&](std::optional<SecretString>, std::function<void(Result<void>)>) { ++opens; });
  lock.set_notice(QString::fromStdString(i18n::tr(i18n::Language::English, "dialog.unlock.wrong")));
  const auto roles = theme_roles("korvane-dark");
  QImage img = shoot("LockScreen.qml", "lock", &lock, roles, {800, 500},
                     QStringLiteral(KORVANE_BINARY_DIR "/screens/lock-screen.png"));
  ASSERT_FALSE(img.isNull());
  // Pixel 5,5 lies in the corner, outside the centred content, and so shows the bare background.
  EXPECT_EQ(img.pixelColor(5, 5).name(), QColor(roles["ground"].toString()).name());
  // One unlock must reach the opener exactly once and also drop the notice set earlier, so an old
  // error does not stay up during a new attempt.
  lock.unlock();
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(lock.notice().isEmpty());
}

// Both password questions above the lock screen, drawn over the theme's backdrop.
TEST_F(DialogScreens, VaultPasswordQuestions) {
  const auto roles = theme_roles("korvane-dark");
  for (const char* vault : {"none", "existing"}) {
    Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    LockScreen lock(ws, [&](std::optional<SecretString>, std::function<void(Result<void>)> done) {
      done(fail(CodedError::core(ErrorCode::vault_locked).with_detail("vault", vault)));
    });
    // The opener answers within this call, so the question is already decided on the next line.
    // The "vault" detail of the error picks it: "none" leads to "create", "existing" to "unlock".
    // The same word names the picture, giving lock-create.png and lock-unlock.png.
    lock.start();
    ASSERT_EQ(lock.prompt_q(), std::string(vault) == "none" ? "create" : "unlock");
    QImage img = shoot("LockScreen.qml", "lock", &lock, roles, {800, 560},
                       QStringLiteral(KORVANE_BINARY_DIR "/screens/lock-%1.png").arg(lock.prompt_q()));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixelColor(190, 280).name(), QColor(roles["raised"].toString()).name()) << vault;
  }
}

// Editor backend that stores nothing and answers before each call returns, so a test needs no
// event loop to see a preview or the result of a save.
struct ScreenBackend final : host_editor::Backend {
  void preview(vault::records::Host h, std::function<void(Result<host_editor::ConnectionPreview>)> done) override {
    host_editor::ConnectionPreview p;
    p.target = (h.params.user ? *h.params.user + "@" : "") + h.address;
    p.jump_hosts = {"jump@gw.example:2222"};
    p.user_known = true, p.ready_secondary = true;
    p.auth_methods = {vault::records::AuthMethod::public_key, vault::records::AuthMethod::password};
    p.ssh_config = "Host db\n    HostName " + h.address + "\n    User ops\n    ProxyJump gateway\n";
    done(p);
  }
  void save(vault::records::Host h, std::optional<vault::records::Host>, std::vector<std::string>, Saved d) override {
    d(host_editor::SaveOutcome{true, std::move(h)});
  }
  void remove(RecordId, vault::records::Host, Done d) override { d({}); }
};
struct ScreenConnect final : host_editor::ConnectPort {
  void connect(const vault::records::Host&) override {}
  bool test(const vault::records::Host&) override { return true; }
};

// Takes one model through the editor's states in turn, with a picture after each. The steps build
// on each other, so moving one changes every later picture.
TEST_F(DialogScreens, HostEditorPanels) {
  ScreenBackend be;
  ScreenConnect sc;
  const auto roles = theme_roles("korvane-dark");
  QDir().mkpath(QStringLiteral(KORVANE_BINARY_DIR "/screens"));
  auto shot = [&](host_editor::HostEditorModel& m, const char* name) {
    return shoot("HostEditor.qml", "editor", &m, roles, {1100, 900},
                 QStringLiteral(KORVANE_BINARY_DIR "/screens/%1.png").arg(name));
  };
  host_editor::HostEditorModel fresh(i18n::Language::English, be, sc, std::nullopt);
  ASSERT_FALSE(shot(fresh, "host-editor-new").isNull());

  host_editor::HostEditorModel m(i18n::Language::English, be, sc, std::nullopt);
  m.set_hosts({{*RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000001"), "gateway", "jump@gw.example:2222", true}});
  m.set_vault_tags({{*RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000002"), "prod"},
                    {*RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000003"), "db"}});
  m.set_name("db");
  m.set_address("db.internal");
  m.set_user("ops");
  // The first tag differs from the vault's "prod" only in case, while "nightly" is not among the
  // vault's tags, so the form is drawn after both kinds of input.
  m.set_tag_input("Prod");
  m.add_tag();
  m.set_tag_input("nightly");
  m.add_tag();
  m.toggle_chooser("sign_in");
  // Asks for the preview now instead of waiting for it to come due. ScreenBackend answers at once,
  // so the picture below already contains it.
  m.flush_preview();
  ASSERT_FALSE(shot(m, "host-editor-sign-in").isNull());
  m.toggle_chooser("route");
  m.set_search("nothing-like-this");
  EXPECT_TRUE(m.route_no_matches());
  ASSERT_FALSE(shot(m, "host-editor-route-no-match").isNull());
  // The search is emptied before a route is chosen, because the text above matches nothing and
  // would leave no route to pick.
  m.set_search("");
  m.choose_route(2);
  m.flush_preview();
  QImage img = shot(m, "host-editor-summary");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.pixelColor(2, 2).name(), QColor(roles["ground"].toString()).name());
}

// Saving succeeds at once. The two delete calls drop their callbacks, so a deletion started
// against this backend would never finish.
struct ScreenGroups final : groups::GroupBackend {
  void save(groups::SaveRequest, std::function<void(Result<void>)> d) override { d({}); }
  void plan_delete(groups::GroupValues, std::function<void(Result<vault::ops::groups::GroupDeletePlan>)>) override {}
  void remove(vault::ops::groups::GroupDeletePlan, std::function<void(Result<void>)>) override {}
  void reload() override {}
};

TEST_F(DialogScreens, GroupsPageWithEditor) {
  ScreenGroups be;
  groups::GroupsPageModel m(i18n::Language::English, be);
  std::vector<groups::GroupRow> rows;
  std::vector<RecordId> path;
  // Builds a chain three groups deep. `path` grows by one id per turn and is copied into the row:
  // Servers gets one id, Europe two, Berlin three, each ending in its own. Height runs the other
  // way, 4 - i, giving 3, 2 and 1, so the deepest group has height 1.
  for (int i = 1; i <= 3; ++i) {
    groups::GroupRow r;
    r.values.id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-00000000000" + std::to_string(i));
    r.values.form.name = std::vector<std::string>{"Servers", "Europe", "Berlin"}[std::size_t(i - 1)];
    path.push_back(r.values.id);
    r.path = path;
    r.label = r.values.form.name;
    r.height = std::uint32_t(4 - i);
    rows.push_back(r);
  }
  m.set_rows(rows);
  m.select_row(1);
  // Opens the chooser for the first picture. The second call further down closes it again, so it
  // does not cover the key list.
  m.toggle_parent_chooser();
  QImage img = shoot("GroupsPage.qml", "groups", &m, theme_roles("korvane-dark"), {1000, 760},
                     QStringLiteral(KORVANE_BINARY_DIR "/screens/groups-page.png"));
  ASSERT_FALSE(img.isNull());
  // Key sign-in handed down: the key chooser over the vault's keys, one picked.
  m.toggle_parent_chooser();
  // The second key's name contains markup characters, so the picture shows whether the page draws
  // such a name as plain text.
  m.set_vault_keys({{*RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000011"), "deploy", "software"},
                    {*RecordId::parse("01890a5d-ac96-7a3c-8b2e-000000000012"), "backup <i>old</i>", "software"}});
  m.choose_auth(2);
  m.toggle_key("01890a5d-ac96-7a3c-8b2e-000000000011");
  ASSERT_TRUE(m.key_chooser_shown());
  QImage keys = shoot("GroupsPage.qml", "groups", &m, theme_roles("korvane-dark"), {1000, 760},
                      QStringLiteral(KORVANE_BINARY_DIR "/screens/groups-page-keys.png"));
  ASSERT_FALSE(keys.isNull());
}

}  // namespace
}  // namespace korvane::desktop::workspace
