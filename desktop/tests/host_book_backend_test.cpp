// The host editor's real backend over a host book on a real vault, and the
// host list fed from it.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include <thread>

#include "core/hostbook/tests/book_fixture.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/gui_support.h"
#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/prompt_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "core/connect/connection_trial.h"
#include "desktop/workspace/host_pages/host_pages.h"
#include "keys/private_key.h"
#include "vault/commits/host_commits.h"
#include "vault/software_keys/software_keys.h"
#include "vault/doc/records_access.h"
#include "vault/doc/settings.h"
#include "vault/ops/record_ops.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {

using ::korvane::desktop::testing::pump_until;
using namespace std::chrono_literals;

struct NoConnect final : host_editor::ConnectPort {
  int connects = 0;
  void connect(const vault::records::Host&) override { ++connects; }
  bool test(const vault::records::Host&) override { return true; }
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
  ASSERT_TRUE(std::holds_alternative<vault::records::Host>((*listed)[0]));
  EXPECT_EQ(std::get<vault::records::Host>((*listed)[0]).address, "db1.example");

  std::optional<Result<BookView>> view;
  backend_->load_book([&](Result<BookView> r) { view = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return view.has_value(); }));
  ASSERT_TRUE(*view);
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  ws.host_list().set_host_book(std::move((*view)->hosts), {}, {}, {});
  auto* rows = static_cast<HostListModel*>(ws.host_list().host_rows());
  std::vector<HostListRow> hosts;
  for (const auto& r : rows->rows())
    if (r.kind == HostListRow::host) hosts.push_back(r);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].id().toStdString(), std::get<vault::records::Host>((*listed)[0]).id.to_string());
  EXPECT_TRUE(hosts[0].name().contains("db"));
  EXPECT_EQ(ws.host_list().host_count(), 1);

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
  std::optional<Result<host_editor::SaveOutcome>> out;
  vault::records::Host h;
  h.address = "x.example";
  closed.save(h, std::nullopt, {}, [&](Result<host_editor::SaveOutcome> r) { out = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return out.has_value(); }));
  ASSERT_FALSE(*out);
  auto listed = core::hostbook::testing::run(shared_->list_hosts());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(HostBookBackendTest, AddHostOpensTheEditorAndASaveReturnsToTheRefreshedList) {
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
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
  ASSERT_EQ(ws.host_list().host_count(), 1);
  EXPECT_EQ(std::get<vault::records::Host>(ws.host_list().hosts()[0]).address, "web.example");
  // A second host through a new editor: the list shows both.
  pages.add_host();
  ASSERT_NE(pages.editor(), nullptr);
  pages.editor()->set_address("db.example");
  pages.editor()->save(0);
  ASSERT_TRUE(pump_until([&] { return refreshed == 2; }));
  EXPECT_EQ(ws.host_list().host_count(), 2);
}


TEST_F(HostBookBackendTest, AViewReadWithTheOpenServesOneRefreshThenTheBookIsReadAgain) {
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  HostPages pages(ws, std::move(backend_));
  int refreshed = 0;
  QObject::connect(&pages, &HostPages::refreshed, [&] { ++refreshed; });
  // A view that differs from the vault (which holds no host): it shows only when taken.
  vault::records::Host h;
  h.id = RecordId::make();
  h.name = "prefetched";
  h.address = "pre.example";
  BookView view;
  view.hosts.push_back(h);
  pages.set_prefetched(std::move(view));
  pages.refresh();
  EXPECT_EQ(refreshed, 1);  // at once: no trip to the core
  ASSERT_EQ(ws.host_list().host_count(), 1);
  EXPECT_EQ(std::get<vault::records::Host>(ws.host_list().hosts()[0]).name, "prefetched");
  pages.refresh();
  ASSERT_TRUE(pump_until([&] { return refreshed == 2; }));
  EXPECT_EQ(ws.host_list().host_count(), 0);
  // A read that failed with the open is made again rather than shown as the error line.
  pages.set_prefetched(fail(CodedError::core(ErrorCode::local_io)));
  pages.refresh();
  EXPECT_EQ(refreshed, 2);
  ASSERT_TRUE(pump_until([&] { return refreshed == 3; }));
  EXPECT_FALSE(ws.error_text());
  EXPECT_EQ(ws.host_list().host_count(), 0);
}

TEST_F(HostBookBackendTest, EditingAListedHostAndSaveAndConnect) {
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  ws.set_in_window(true);
  testing::FakeSessions sessions;
  ws.terminals().set_session_actions(&sessions);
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
  ASSERT_EQ(ws.host_list().host_count(), 1);
  const auto id = std::get<vault::records::Host>(ws.host_list().hosts()[0]).id;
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
  ASSERT_EQ(ws.host_list().host_count(), 1);
  const auto& h = std::get<vault::records::Host>(ws.host_list().hosts()[0]);
  EXPECT_EQ(h.id, id);
  EXPECT_EQ(h.address, "web2.example");
  EXPECT_EQ(sessions.opened.size(), 1u);
  ws.terminals().set_session_actions(nullptr);
}


// Group rows and tag names the host list shows.
std::vector<std::string> headings(HostListPage& host_list) {
  std::vector<std::string> out;
  for (const auto& r : static_cast<HostListModel*>(host_list.host_rows())->rows())
    if (r.kind == HostListRow::heading) out.push_back(r.title.toStdString());
  return out;
}
std::vector<std::string> labels(const std::vector<groups::GroupRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}
int row_of(const std::vector<groups::GroupRow>& rows, std::string_view label) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].label == label) return int(i);
  return -1;
}

class HostBookGroupsTest : public HostBookBackendTest {
protected:
  void SetUp() override {
    HostBookBackendTest::SetUp();
    if (HasFatalFailure()) return;
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    ws_->set_in_window(true);
    pages_ = std::make_unique<HostPages>(*ws_, std::move(backend_));
    QObject::connect(pages_.get(), &HostPages::refreshed, [this] { ++refreshed_; });
  }
  void TearDown() override {
    pages_.reset();
    ws_.reset();
    HostBookBackendTest::TearDown();
  }
  groups::GroupsPageModel& page() { return pages_->groups(); }
  template <class F>
  auto in_vault(F f) {
    return core::hostbook::testing::run(shared_->with_vault(std::move(f)));
  }
  // Saves the page's draft and waits for the reload that follows.
  void save_group() {
    const int before = refreshed_;
    page().save();
    ASSERT_TRUE(pump_until([&] { return refreshed_ > before || (!page().busy() && page().message_key()); }));
    ASSERT_FALSE(page().message_key()) << *page().message_key();
  }
  void reload() {
    const int before = refreshed_;
    pages_->refresh();
    ASSERT_TRUE(pump_until([&] { return refreshed_ > before; }));
  }
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<HostPages> pages_;
  int refreshed_ = 0;
};

TEST_F(HostBookGroupsTest, GroupsMadeOnTheGroupsPageReachTheVaultTheListAndTheEditor) {
  pages_->open_groups();
  ASSERT_TRUE(ws_->group_editor());
  EXPECT_EQ(ws_->layout().content(), "group-editor");
  page().set_name("Servers");
  page().set_user("ops");
  page().choose_auth(1);  // password only
  save_group();
  ASSERT_EQ(labels(page().rows()), std::vector<std::string>{"Servers"});
  EXPECT_TRUE(page().is_new());  // a save starts a new group

  // A subgroup: its label is the path, its row knows its chain.
  page().set_name("Lab");
  page().choose_parent(1);
  save_group();
  ASSERT_EQ(labels(page().rows()), (std::vector<std::string>{"Servers", "Servers / Lab"}));
  const auto lab = page().rows()[1].values.id;
  EXPECT_EQ(page().rows()[1].path, (std::vector<RecordId>{page().rows()[0].values.id, lab}));
  EXPECT_EQ(page().rows()[0].height, 2u);

  // A host in the subgroup with a tag, saved through the editor.
  ws_->show_hosts();
  pages_->add_host();
  auto* ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  EXPECT_TRUE(ed->group_choosable());
  ASSERT_EQ(ed->group_options_q().size(), 3);  // none and the two groups
  ed->pick_group(QString::fromStdString(lab.to_string()));
  EXPECT_EQ(ed->group_text_q(), "Servers / Lab");
  // The group's sign-in is what the host inherits, named after the group.
  EXPECT_EQ(ed->sign_in_summary_q(), "Password (from group Servers)");
  // So are the empty fields' values: the parent's user, the built-in port.
  EXPECT_EQ(ed->user_hint(), "ops (from group Servers)");
  EXPECT_EQ(ed->port_hint(), "22 (vault default)");
  ed->set_name("db");
  ed->set_address("db.example");
  ed->set_tag_input("Prod");
  ed->add_tag();
  ed->save(0);
  ASSERT_TRUE(pump_until([&] { return pages_->editor() == nullptr && refreshed_ >= 3; }));

  auto& host_list = ws_->host_list();
  ASSERT_EQ(host_list.groups().size(), 2u);
  EXPECT_EQ(headings(host_list), std::vector<std::string>{"Servers / Lab"});
  const auto& host = std::get<vault::records::Host>(host_list.hosts()[0]);
  EXPECT_EQ(host.group_id, lab);
  ASSERT_EQ(host.tag_ids.size(), 1u);
  // The list's rows name the tag; the next editor offers it as a chip.
  auto* rows = static_cast<HostListModel*>(host_list.host_rows());
  bool tagged = false;
  for (const auto& r : rows->rows())
    if (r.kind == HostListRow::host) tagged = r.tags().contains("Prod");
  EXPECT_TRUE(tagged);
  pages_->edit_host(QString::fromStdString(host.id.to_string()));
  ASSERT_NE(pages_->editor(), nullptr);
  ASSERT_EQ(pages_->editor()->tag_chips_q().size(), 1);
  EXPECT_EQ(pages_->editor()->tag_chips_q()[0].toMap()["selected"].toBool(), true);
  EXPECT_EQ(pages_->editor()->group_text_q(), "Servers / Lab");
}

// A host in no group inherits the vault's host defaults: the editor names
// them as such, and the list's endpoint takes their user and port. Without
// any, the built-in values are the vault default.
TEST_F(HostBookGroupsTest, AHostInNoGroupInheritsTheVaultDefaults) {
  reload();
  pages_->add_host();
  auto* ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->sign_in_summary_q(), "Public key \u2192 Keyboard-interactive \u2192 Password (vault default)");
  EXPECT_EQ(ed->route_text_q(), "Connect directly (vault default)");
  ws_->show_hosts();  // nothing typed: the editor goes without a question

  ASSERT_TRUE(in_vault([](vault::storage::Storage& st) {
    return vault::storage::journal::commit(st, [](vault::doc::VaultDoc& vd) {
      vault::records::ConnectionParams d;
      d.user = "deploy";
      d.port = 2222;
      d.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::password};
      return vault::doc::put_settings_defaults(vd, d);
    });
  }));
  reload();
  pages_->add_host();
  ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->sign_in_summary_q(), "Password (vault default)");
  ed->set_name("web");
  ed->set_address("web.example");
  const int before = refreshed_;
  ed->save(0);
  ASSERT_TRUE(pump_until([&] { return pages_->editor() == nullptr && refreshed_ > before; }));
  auto* rows = static_cast<HostListModel*>(ws_->host_list().host_rows());
  std::vector<std::string> endpoints;
  for (const auto& r : rows->rows())
    if (r.kind == HostListRow::host) endpoints.push_back(r.endpoint().toStdString());
  EXPECT_EQ(endpoints, std::vector<std::string>{"deploy@web.example:2222"});

  // A group's own value comes before the defaults.
  pages_->open_groups();
  page().set_name("Keyed");
  page().choose_auth(1);  // password only
  save_group();
  ws_->show_hosts();
  pages_->add_host();
  ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->sign_in_summary_q(), "Password (vault default)");
  ed->pick_group(QString::fromStdString(page().rows()[0].values.id.to_string()));
  EXPECT_EQ(ed->sign_in_summary_q(), "Password (from group Keyed)");
}

TEST_F(HostBookGroupsTest, RenameDeleteAndAChangeMadeElsewhere) {
  pages_->open_groups();
  page().set_name("Servers");
  save_group();
  page().set_name("Lab");
  page().choose_parent(1);
  save_group();
  page().set_name("Solo");
  save_group();
  ASSERT_EQ(page().rows().size(), 3u);

  // Renaming the parent renames the subgroup's path.
  page().select_row(row_of(page().rows(), "Servers"));
  page().set_name("Core");
  page().set_port("+2222");
  save_group();
  EXPECT_EQ(labels(page().rows()), (std::vector<std::string>{"Core", "Core / Lab", "Solo"}));
  EXPECT_EQ(page().rows()[0].values.form.port, std::uint16_t(2222));

  // A group changed in the vault after the page read it is not overwritten.
  page().select_row(row_of(page().rows(), "Solo"));
  const auto solo = page().rows()[2].values.id;
  ASSERT_TRUE(in_vault([&](vault::storage::Storage& st) {
    auto g = vault::doc::get<vault::records::Group>(st.vdoc(), solo);
    EXPECT_TRUE(g && *g);
    auto changed = **g;
    changed.name = "Solo2";
    return vault::commits::groups::save(st, vault::commits::groups::ExpectedGroup{solo, **g}, changed, 1);
  }));
  page().set_name("Mine");
  page().save();
  ASSERT_TRUE(pump_until([&] { return page().message_key().has_value(); }));
  EXPECT_EQ(*page().message_key(), "groups.changed");
  ASSERT_TRUE(pump_until([&] { return row_of(page().rows(), "Solo2") >= 0; }));  // the page reads again

  // Deleting the filtered parent: the preview counts, the subgroup moves up,
  // the host list's filter falls back to all hosts.
  const auto core_id = page().rows()[row_of(page().rows(), "Core")].values.id;
  ws_->host_list().set_group_filter(2, QString::fromStdString(core_id.to_string()));
  ASSERT_EQ(ws_->host_list().group_filter().mode, GroupFilterMode::group);
  pages_->open_groups();  // open already: nothing changes
  // "Mine" is still typed: the switch asks first, and discarding opens Core.
  page().select_row(row_of(page().rows(), "Core"));
  ASSERT_EQ(ws_->dialog_kind(), "draft");
  ws_->answer_draft_dialog(3);
  ASSERT_EQ(page().saved()->id, core_id);
  page().plan_delete();
  EXPECT_EQ(ws_->wait_count(), 1u);  // the workspace's wait covers the page meanwhile
  ASSERT_TRUE(pump_until([&] { return page().plan().has_value() || page().message_key().has_value(); }));
  ASSERT_TRUE(page().plan());
  EXPECT_EQ(ws_->wait_count(), 0u);
  EXPECT_EQ(page().plan()->child_group_ids.size(), 1u);
  EXPECT_TRUE(page().delete_preview().contains("Subgroups: 1"));
  const int before = refreshed_;
  page().confirm_delete(true);
  ASSERT_TRUE(pump_until([&] { return refreshed_ > before; }));
  EXPECT_EQ(labels(page().rows()), (std::vector<std::string>{"Lab", "Solo2"}));
  EXPECT_EQ(ws_->host_list().group_filter().mode, GroupFilterMode::all);
  EXPECT_FALSE(page().message_key());
}

TEST_F(HostBookGroupsTest, TheRouteChooserOffersTheOtherSavedHostsWithTheirEndpoints) {
  for (auto [name, addr] : {std::pair{"gw", "gw.example"}, std::pair{"db", "db.example"}}) {
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = name;
    h.address = addr;
    h.params.user = "ops";
    ASSERT_TRUE(core::hostbook::testing::run(shared_->save_host(h, std::nullopt, {}, 1)));
  }
  reload();
  const auto& hosts = ws_->host_list().hosts();
  ASSERT_EQ(hosts.size(), 2u);
  const auto& db = std::get<vault::records::Host>(std::get<vault::records::Host>(hosts[0]).name == "db" ? hosts[0] : hosts[1]);
  pages_->edit_host(QString::fromStdString(db.id.to_string()));
  auto* ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  // Without groups the group row is a plain "None".
  EXPECT_FALSE(ed->group_choosable());
  ed->toggle_chooser("route");
  std::vector<QString> routes;
  for (const auto& o : ed->route_options_q()) routes.push_back(o.toMap()["label"].toString());
  // Inherit, direct and the other host only: the host itself is not its own jump host.
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[2], QString::fromUtf8("gw \u00b7 ops@gw.example:22"));
  EXPECT_TRUE(ed->route_search_shown());
}

TEST_F(HostBookGroupsTest, ADraftsDialPlanLeavesTheVaultAsItWas) {
  vault::records::Host saved;
  saved.id = RecordId::make();
  saved.name = "web";
  saved.address = "web.example";
  saved.params.user = "ops";
  ASSERT_TRUE(core::hostbook::testing::run(shared_->save_host(saved, std::nullopt, {}, 1)));
  auto draft = saved;
  draft.address = "web2.example";
  draft.params.port = 2200;
  vault::records::Host fresh;
  fresh.id = RecordId::make();
  fresh.name = "new";
  fresh.address = "new.example";
  fresh.params.user = "root";
  for (const auto& [host, target] : {std::pair{draft, std::string("ops@web2.example:2200")},
                                      std::pair{fresh, std::string("root@new.example:22")}}) {
    auto plan = in_vault([&](vault::storage::Storage& st) { return core::connect::draft_dial_plan(st, host); });
    ASSERT_TRUE(plan) << plan.error().key;
    ASSERT_EQ(plan->hops.size(), 1u);
    EXPECT_EQ(plan->hops[0].destination, target);
    // A host not saved yet has nowhere to keep a typed password.
    if (host.id == fresh.id) EXPECT_EQ(plan->save_option, 0);
    else EXPECT_NE(plan->save_option, 0);
  }
  // Only the saved host, unchanged; and the vault still takes changes.
  auto listed = core::hostbook::testing::run(shared_->list_hosts());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(std::get<vault::records::Host>((*listed)[0]), saved);
  auto again = core::hostbook::testing::run(shared_->save_host(fresh, std::nullopt, {}, 2));
  ASSERT_TRUE(again) << again.error().key << " " << again.error().detail("path");
  auto after = core::hostbook::testing::run(shared_->list_hosts());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 2u);
}


TEST_F(HostBookGroupsTest, TestConnectionSignsInWithTheDraftAndSavesNothing) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto user = sshd.password_user();
  auto ui = std::make_shared<::korvane::desktop::testing::TrustingUi>();
  core_->platform.prompts = ui;
  int finished = 0;
  QObject::connect(pages_.get(), &HostPages::test_finished, [&] { ++finished; });

  pages_->add_host();
  auto* ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  ed->set_name("box");
  ed->set_address("127.0.0.1");
  ed->set_port(QString::number(sshd.port()));
  ed->set_user(QString::fromStdString(user.name));
  ed->choose_auth(1);  // password only

  // The right password signs in. While the test runs its connection page
  // stands in the editor's place; a second test of the draft is refused.
  ui->password = user.password;
  ui->answers = 1;
  ed->save(2);
  ASSERT_TRUE(pages_->test_page());
  EXPECT_EQ(ws_->layout().content(), "busy");
  EXPECT_EQ(ws_->current_host_page(), pages_->test_page());
  ed->save(2);
  EXPECT_EQ(ed->message_key(), "host_edit.test_busy");
  ASSERT_TRUE(pump_until([&] { return finished == 1; }, std::chrono::seconds(30)));
  // Back in the editor, the draft as it was, the outcome on the notice line.
  EXPECT_EQ(ws_->layout().content(), "host-editor");
  EXPECT_FALSE(pages_->test_page());
  EXPECT_TRUE(ws_->host_pages().empty());
  EXPECT_EQ(pages_->editor(), ed);
  EXPECT_EQ(ed->address_q(), "127.0.0.1");
  EXPECT_EQ(ws_->layout().notice(), i18n::tr(i18n::Language::English, "host_edit.test_success")) << sshd.log();
  EXPECT_EQ(pages_->tests_running(), 0u);

  // A refused sign-in (every attempt answered wrong) is reported with its
  // error; the editor comes back too. A question closed instead tells nothing.
  ui->password = "not-" + user.password;
  ui->answers = 10;
  const int asked = ui->secrets_asked;
  ed->save(2);
  EXPECT_FALSE(ws_->layout().notice());  // a new test clears the last outcome
  ASSERT_TRUE(pump_until([&] { return finished == 2; }, std::chrono::seconds(30)));
  ASSERT_TRUE(ws_->layout().notice());
  EXPECT_NE(*ws_->layout().notice(), i18n::tr(i18n::Language::English, "host_edit.test_success"));
  EXPECT_FALSE(ed->message_key());
  EXPECT_GT(ui->secrets_asked, asked);
  EXPECT_EQ(pages_->editor(), ed);
  EXPECT_EQ(ws_->layout().content(), "host-editor");

  // Cancelled on its page before any answer could come: back to the editor
  // at once with no outcome. The next test of the same draft is its own: the
  // cancelled one's late answer does not end it.
  ui->answers = 0;
  ed->save(2);
  ASSERT_TRUE(pages_->test_page());
  ws_->layout().cancel_connect();
  EXPECT_FALSE(pages_->test_page());
  EXPECT_EQ(ws_->layout().content(), "host-editor");
  EXPECT_FALSE(ws_->layout().notice());
  EXPECT_EQ(pages_->tests_running(), 0u);
  ui->password = user.password;
  ui->answers = 1;
  ed->save(2);
  ASSERT_TRUE(pages_->test_page());
  ASSERT_TRUE(pump_until([&] { return finished == 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(ws_->layout().notice(), i18n::tr(i18n::Language::English, "host_edit.test_success")) << sshd.log();

  // Left for the host list while it runs: the unsaved draft asks first; once
  // discarded, the outcome still reaches the notice line and pulls nothing
  // back in front.
  ui->answers = 1;
  ed->save(2);
  ASSERT_TRUE(pages_->test_page());
  ws_->show_hosts();
  ASSERT_TRUE(ws_->dialog());
  EXPECT_EQ(ws_->dialog()->kind, DialogKind::UnsavedDraft);
  ws_->answer_draft_dialog(3);  // discard
  EXPECT_EQ(ws_->layout().content(), "hosts");
  ASSERT_TRUE(pump_until([&] { return finished == 4; }, std::chrono::seconds(30)));
  EXPECT_EQ(ws_->layout().notice(), i18n::tr(i18n::Language::English, "host_edit.test_success"));
  EXPECT_EQ(ws_->layout().content(), "hosts");
  EXPECT_FALSE(ws_->host_editor());
  EXPECT_TRUE(ws_->host_pages().empty());

  // Neither test saved the host.
  auto listed = core::hostbook::testing::run(shared_->list_hosts());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  core_->platform.prompts.reset();
}


TEST_F(HostBookGroupsTest, TheKeyChooserListsTheVaultsKeysAndAHostSavesItsChoice) {
  auto pk = keys::generate_private_key(keys::KeyType::ed25519);
  ASSERT_TRUE(pk);
  auto blob = keys::encode_private_key(*pk);
  ASSERT_TRUE(blob);
  auto rec = vault::software_keys::new_software_key("deploy <b>key</b>", "ssh-ed25519",
                                                    keys::encode_public_key(pk->public_key), 1700000000000);
  // Private keys go into a vault whose recovery key is confirmed.
  ASSERT_TRUE(in_vault([](vault::storage::Storage& st) { return vault::test_access::confirm_recovery(st); }));
  ASSERT_TRUE(in_vault([&](vault::storage::Storage& st) { return vault::software_keys::store_software_key(st, rec, blob->span()); }));
  reload();
  pages_->add_host();
  auto* ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  ed->toggle_chooser("sign_in");
  EXPECT_FALSE(ed->key_chooser_shown());  // inherited sign-in: no keys to pick
  ed->choose_auth(2);                      // SSH key
  ASSERT_TRUE(ed->key_chooser_shown());
  auto options = ed->key_options_q();
  ASSERT_EQ(options.size(), 4);  // inherit, default, none, and the vault's key
  const auto row = options[3].toMap();
  EXPECT_EQ(row["id"].toString().toStdString(), "host-key-" + rec.id.to_string());
  EXPECT_TRUE(row["label"].toString().startsWith("deploy <b>key</b>"));  // shown as plain text
  // Picking the key names it on the button; a second click leaves no keys.
  ed->toggle_key(row["value"].toString());
  EXPECT_TRUE(ed->sign_in_summary_q().startsWith("deploy <b>key</b>"));
  ed->toggle_key(row["value"].toString());
  EXPECT_EQ(ed->sign_in_summary_q(), "No keys");
  ed->toggle_key(row["value"].toString());
  ed->set_search("no such key");
  EXPECT_EQ(ed->key_options_q().size(), 3);

  ed->set_name("k");
  ed->set_address("k.example");
  ed->save(0);
  ASSERT_TRUE(pump_until([&] { return pages_->editor() == nullptr && ws_->host_list().host_count() == 1; }));
  const auto& h = std::get<vault::records::Host>(ws_->host_list().hosts()[0]);
  ASSERT_TRUE(h.params.key_ids);
  EXPECT_EQ(std::get<std::vector<RecordId>>(*h.params.key_ids), std::vector<RecordId>{rec.id});

  // A group hands its key down: the groups page picks from the same keys.
  pages_->open_groups();
  page().set_name("keyed");
  EXPECT_FALSE(page().key_chooser_shown());
  page().choose_auth(2);
  ASSERT_TRUE(page().key_chooser_shown());
  ASSERT_EQ(page().key_options_q().size(), 4);
  page().toggle_key(QString::fromStdString(rec.id.to_string()));
  save_group();
  ASSERT_EQ(page().rows().size(), 1u);
  EXPECT_EQ(page().rows()[0].values.form.key_ids, vault::records::KeySelection{std::vector<RecordId>{rec.id}});
}

TEST_F(HostBookGroupsTest, SwitchingGroupsWithUnsavedEditsAsksFirst) {
  pages_->open_groups();
  page().set_name("A");
  save_group();
  page().set_name("B");
  save_group();
  ASSERT_EQ(page().rows().size(), 2u);
  page().select_row(0);
  page().set_name("A changed");
  // Edits held: the other group opens only once they are discarded.
  page().select_row(1);
  EXPECT_EQ(ws_->dialog_kind(), "draft");
  EXPECT_EQ(page().saved()->form.name, "A");
  ws_->answer_draft_dialog(3);
  ASSERT_TRUE(page().saved());
  EXPECT_EQ(page().saved()->form.name, "B");
  EXPECT_EQ(ws_->layout().content(), "group-editor");
  // Unchanged: a switch happens at once.
  page().select_row(0);
  EXPECT_EQ(page().saved()->form.name, "A");
  // "Show hosts in group" ends the page on the list filtered to the group.
  page().show_hosts();
  EXPECT_FALSE(ws_->group_editor());
  EXPECT_EQ(ws_->layout().content(), "hosts");
  EXPECT_EQ(ws_->host_list().group_filter(), (GroupFilter{GroupFilterMode::group, page().rows()[0].values.id}));
}

// The editor and the groups page drawn over a real vault: nested groups, two
// of them called "Lab", a saved jump host, a saved tag.
class HostEditorScreens : public HostBookGroupsTest {
protected:
  static void SetUpTestSuite() {
    (void)::korvane::desktop::testing::ensure_gui_application();
    bridge::init_ui_executor();
  }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(::korvane::desktop::testing::ensure_gui_application(), "a QGuiApplication (run on its own)");
    HostBookGroupsTest::SetUp();
  }
  QImage shoot(const char* qml, const char* prop, QObject* model, QSize size, const char* name) {
    return ::korvane::desktop::testing::shoot_view(
        engine_, qml, {{prop, QVariant::fromValue(model)}, {"roles", roles_}}, size,
        QStringLiteral(KORVANE_BINARY_DIR "/screens/%1.png").arg(name));
  }
  QVariantMap roles_ = ::korvane::desktop::testing::ShellStub("korvane-dark").roles;
  QQmlEngine engine_;
};

TEST_F(HostEditorScreens, EditorAndGroupsPageFromTheVault) {
  pages_->open_groups();
  for (auto [name, parent] : {std::pair{"Servers", 0}, std::pair{"Lab", 1}, std::pair{"Other", 0}, std::pair{"Lab", 1}}) {
    page().set_name(name);
    page().choose_parent(parent);
    ASSERT_NO_FATAL_FAILURE(save_group());
  }
  ASSERT_EQ(labels(page().rows()), (std::vector<std::string>{"Other", "Other / Lab", "Servers", "Servers / Lab"}));
  const auto other_lab = page().rows()[1].values.id;
  vault::records::Host gw;
  gw.id = RecordId::make();
  gw.name = "gateway";
  gw.address = "gw.example";
  gw.params.user = "jump";
  gw.params.port = 2222;
  ASSERT_TRUE(core::hostbook::testing::run(shared_->save_host(gw, std::nullopt, {"prod"}, 1)));
  reload();

  ws_->show_hosts();
  pages_->add_host();
  auto* ed = pages_->editor();
  ASSERT_NE(ed, nullptr);
  ASSERT_FALSE(shoot("HostEditor.qml", "editor", ed, {1100, 900}, "vault-host-editor-new").isNull());

  ed->set_name("db");
  ed->set_address("db.internal");
  ed->set_user("ops");
  ed->pick_group(QString::fromStdString(other_lab.to_string()));
  EXPECT_EQ(ed->group_text_q(), "Other / Lab");
  ed->set_tag_input("PROD");  // the saved tag, chosen whatever its case
  ed->add_tag();
  ed->set_tag_input("nightly");  // a new one, pending until the save
  ed->add_tag();
  ASSERT_EQ(ed->tag_chips_q().size(), 1);
  EXPECT_TRUE(ed->tag_chips_q()[0].toMap()["selected"].toBool());
  ed->toggle_chooser("sign_in");
  ASSERT_FALSE(shoot("HostEditor.qml", "editor", ed, {1100, 900}, "vault-host-editor-sign-in").isNull());
  ed->toggle_chooser("route");
  ed->set_search("nothing-like-this");
  EXPECT_TRUE(ed->route_no_matches());
  ASSERT_FALSE(shoot("HostEditor.qml", "editor", ed, {1100, 900}, "vault-host-editor-route-no-match").isNull());
  ed->set_search("gate");
  EXPECT_FALSE(ed->route_no_matches());
  ed->set_search("");
  ed->choose_route(2);  // the saved jump host, after inherit and direct
  ed->flush_preview();
  ASSERT_TRUE(pump_until([&] { return ed->preview().has_value() && !ed->preview()->jump_hosts.empty(); }));
  EXPECT_EQ(ed->preview()->target, "ops@db.internal:22");
  EXPECT_EQ(ed->preview()->jump_hosts, std::vector<std::string>{"jump@gw.example:2222"});
  QImage summary = shoot("HostEditor.qml", "editor", ed, {1100, 900}, "vault-host-editor-summary");
  ASSERT_FALSE(summary.isNull());
  EXPECT_EQ(summary.pixelColor(2, 2).name(), QColor(roles_["ground"].toString()).name());

  // Saved; the groups page then shows the second "Lab" with its editor.
  ed->save(0);
  ASSERT_TRUE(pump_until([&] { return pages_->editor() == nullptr; }));
  pages_->open_groups();
  page().select_row(row_of(page().rows(), "Other / Lab"));
  EXPECT_EQ(page().name_q(), "Lab");
  ASSERT_FALSE(shoot("GroupsPage.qml", "groups", &page(), {1000, 760}, "vault-groups-page").isNull());
}

}  // namespace
}  // namespace korvane::desktop::workspace
