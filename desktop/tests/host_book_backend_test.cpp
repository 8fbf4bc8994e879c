// The host editor's real backend over a host book on a real vault, and the
// host list fed from it.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <QCoreApplication>

#include <thread>

#include "core/hostbook/tests/book_fixture.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/host_book_backend.h"
#include "desktop/workspace/host_pages.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_layout.h"

namespace korvane::desktop::workspace {
namespace {

using ::korvane::desktop::testing::pump_until;
using namespace std::chrono_literals;

struct NoConnect final : host_editor::ConnectPort {
  int connects = 0;
  void connect(const vault::Host&) override { ++connects; }
  bool test(const vault::Host&) override { return true; }
};

class HostBookBackendTest : public core::hostbook::testing::BookFixture {
protected:
  static void SetUpTestSuite() {
    ::korvane::desktop::testing::ensure_core_application();
    bridge::init_ui_executor();
  }
  void SetUp() override {
    BookFixture::SetUp();
    if (HasFatalFailure()) return;
    auto rt = async::core_runtime();
    ASSERT_TRUE(rt);
    core_ = std::make_shared<bridge::CoreState>();
    core_->runtime = *rt;
    shared_ = std::move(book);
    backend_ = std::make_unique<HostBookBackend>(
        bridge::CoreBridge(*rt, core_),
        [b = shared_](std::shared_ptr<bridge::CoreState>) -> asio::awaitable<Result<HostBookBackend::Book>> {
          co_return b;
        });
  }
  std::shared_ptr<bridge::CoreState> core_;
  std::shared_ptr<core::hostbook::HostBook> shared_;
  std::unique_ptr<HostBookBackend> backend_;
};

TEST_F(HostBookBackendTest, ASavedHostReachesTheVaultAndTheHostList) {
  NoConnect nc;
  host_editor::HostEditorModel editor(i18n::Language::English, *backend_, nc, std::nullopt);
  editor.set_name("db <b>one</b>");
  editor.set_address("db1.example");
  editor.set_user("ops");
  editor.flush_preview();
  ASSERT_TRUE(pump_until([&] { return editor.preview().has_value(); }));
  EXPECT_EQ(editor.preview()->target, "ops@db1.example:22");

  int saved = 0;
  QObject::connect(&editor, &host_editor::HostEditorModel::saved_host, [&](int) { ++saved; });
  editor.save(0);
  ASSERT_TRUE(pump_until([&] { return saved == 1 || editor.message_key().has_value(); }));
  ASSERT_EQ(saved, 1) << editor.message_key().value_or("");
  EXPECT_EQ(nc.connects, 0);

  // In the vault itself, not only in the editor.
  auto listed = core::hostbook::testing::run(shared_->list_hosts());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE(std::holds_alternative<vault::Host>((*listed)[0]));
  EXPECT_EQ(std::get<vault::Host>((*listed)[0]).address, "db1.example");

  std::optional<Result<std::vector<HostEntry>>> entries;
  backend_->load_hosts([&](Result<std::vector<HostEntry>> r) { entries = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return entries.has_value(); }));
  ASSERT_TRUE(*entries);
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>());
  ws.layout().set_host_book(std::move(**entries), {}, {}, {});
  auto* rows = static_cast<HostListModel*>(ws.layout().host_rows());
  std::vector<HostListRow> hosts;
  for (const auto& r : rows->rows())
    if (r.kind == HostListRow::host) hosts.push_back(r);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].id().toStdString(), std::get<vault::Host>((*listed)[0]).id.to_string());
  EXPECT_TRUE(hosts[0].name().contains("db"));
  EXPECT_EQ(ws.layout().host_count(), 1);

  // Deleting through the editor empties the book again.
  bool closed = false;
  QObject::connect(&editor, &host_editor::HostEditorModel::closed, [&] { closed = true; });
  editor.ask_delete();
  editor.confirm_delete(true);
  ASSERT_TRUE(pump_until([&] { return closed || editor.message_key().has_value(); }));
  ASSERT_TRUE(closed);
  auto after = core::hostbook::testing::run(shared_->list_hosts());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST_F(HostBookBackendTest, AHostBookThatCannotOpenFailsTheSave) {
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  HostBookBackend closed(bridge::CoreBridge(*rt, core_),
                         [](std::shared_ptr<bridge::CoreState>) -> asio::awaitable<Result<HostBookBackend::Book>> {
                           co_return std::unexpected(CodedError::make("core", ErrorCode::vault_locked));
                         });
  std::optional<Result<void>> out;
  vault::Host h;
  h.address = "x.example";
  closed.save(h, std::nullopt, {}, [&](Result<void> r) { out = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return out.has_value(); }));
  ASSERT_FALSE(*out);
  auto listed = core::hostbook::testing::run(shared_->list_hosts());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(HostBookBackendTest, AddHostOpensTheEditorAndASaveReturnsToTheRefreshedList) {
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>());
  ws.set_in_window(true);
  HostPages pages(ws, std::move(backend_));
  EXPECT_EQ(ws.layout().content(), "hosts");
  pages.add_host();
  ASSERT_NE(pages.editor(), nullptr);
  EXPECT_EQ(ws.layout().content(), "host-editor");
  int refreshed = 0;
  QObject::connect(&pages, &HostPages::refreshed, [&] { ++refreshed; });
  pages.editor()->set_name("web");
  pages.editor()->set_address("web.example");
  pages.editor()->save(0);
  ASSERT_TRUE(pump_until([&] { return refreshed == 1; }));
  EXPECT_EQ(pages.editor(), nullptr);
  EXPECT_EQ(ws.layout().content(), "hosts");
  ASSERT_EQ(ws.layout().host_count(), 1);
  EXPECT_EQ(std::get<vault::Host>(ws.layout().hosts()[0]).address, "web.example");
  // A second host through a new editor: the list shows both.
  pages.add_host();
  ASSERT_NE(pages.editor(), nullptr);
  pages.editor()->set_address("db.example");
  pages.editor()->save(0);
  ASSERT_TRUE(pump_until([&] { return refreshed == 2; }));
  EXPECT_EQ(ws.layout().host_count(), 2);
}


TEST_F(HostBookBackendTest, EditingAListedHostAndSaveAndConnect) {
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>());
  ws.set_in_window(true);
  testing::FakeSessions sessions;
  ws.layout().set_session_actions(&sessions);
  HostPages pages(ws, std::move(backend_));
  int refreshed = 0;
  QObject::connect(&pages, &HostPages::refreshed, [&] { ++refreshed; });

  // A new host saved with "Save and connect": the session opens once the
  // reloaded list holds the host, not before.
  pages.add_host();
  ASSERT_NE(pages.editor(), nullptr);
  pages.editor()->set_name("web");
  pages.editor()->set_address("web.example");
  pages.editor()->save(1);
  ASSERT_TRUE(pump_until([&] { return refreshed == 1; }));
  ASSERT_EQ(ws.layout().host_count(), 1);
  const auto id = std::get<vault::Host>(ws.layout().hosts()[0]).id;
  ASSERT_EQ(sessions.opened.size(), 1u);
  EXPECT_EQ(sessions.opened[0], id);

  // Unknown ids open nothing; a listed one opens its saved values.
  pages.edit_host("not-an-id");
  pages.edit_host(QString::fromStdString(RecordId::make().to_string()));
  EXPECT_EQ(pages.editor(), nullptr);
  ws.show_hosts();
  pages.edit_host(QString::fromStdString(id.to_string()));
  ASSERT_NE(pages.editor(), nullptr);
  EXPECT_FALSE(pages.editor()->is_new());
  EXPECT_EQ(pages.editor()->address_q(), "web.example");
  pages.editor()->set_address("web2.example");
  pages.editor()->save(0);
  ASSERT_TRUE(pump_until([&] { return refreshed == 2; }));
  ASSERT_EQ(ws.layout().host_count(), 1);
  const auto& h = std::get<vault::Host>(ws.layout().hosts()[0]);
  EXPECT_EQ(h.id, id);
  EXPECT_EQ(h.address, "web2.example");
  EXPECT_EQ(sessions.opened.size(), 1u);
  ws.layout().set_session_actions(nullptr);
}

}  // namespace
}  // namespace korvane::desktop::workspace
