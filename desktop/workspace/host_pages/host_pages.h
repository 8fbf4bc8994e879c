#pragma once
// The host list's way into the host book: "Add host" and a row's "Edit" open
// the editor in the workspace; a save or a delete closes it and reloads the
// list from the book; "Save and connect" connects as the row's button does.
// One read of the book feeds the host list (hosts, groups, tags, endpoints),
// the groups page and the editor's choosers. It sits over the pages beside
// the frame (as the menus and the palette do): it builds the editor and the
// groups page and wires them to the host list and the tabs.
#include <QObject>

#include <memory>
#include <map>
#include <optional>
#include <string>

#include "desktop/i18n/local_text.h"
#include "desktop/workspace/groups/group_backend.h"
#include "desktop/workspace/groups/groups_page.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/host_editor/host_editor.h"

namespace korvane::desktop::workspace {

class HostPages final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* editor READ editor_q NOTIFY changed)
  Q_PROPERTY(QObject* groups READ groups_q CONSTANT)

public:
  HostPages(Workspace& ws, std::unique_ptr<HostBookBackend> backend, QObject* parent = nullptr);
  ~HostPages() override;

  Q_INVOKABLE void add_host();
  // The editor over a listed host; nothing for an id the list does not hold.
  Q_INVOKABLE void edit_host(const QString& id);
  // The groups page on a new group; nothing while it is open.
  Q_INVOKABLE void open_groups();
  // Loads the host book into the layout, the groups page and the editor; a
  // failure shows as the error line.
  Q_INVOKABLE void refresh();
  // A view read in the same core call that opened the vault: the next refresh
  // takes it instead of reading again (the first host rows wait one trip less);
  // a failed one is read again.
  void set_prefetched(Result<BookView> view) { prefetched_ = std::move(view); }
  host_editor::HostEditorModel* editor() const { return editor_.get(); }
  QObject* editor_q() const { return editor_.get(); }
  groups::GroupsPageModel& groups() { return groups_page_; }
  QObject* groups_q() { return &groups_page_; }
  // Connection tests still running, by the host they test.
  std::size_t tests_running() const { return tests_.size(); }
  // The connection page of a test, while it runs: the host page's id.
  const std::optional<std::string>& test_page() const { return test_page_; }
  // The recovery words through this page's host book; refuses once the page is gone.
  std::shared_ptr<RecoveryCheck> recovery_check();

signals:
  void changed();
  void refreshed();
  void test_finished();

private:
  void open_editor(std::optional<vault::records::Host> saved);
  void close_editor();
  void feed_editor();
  void install_group_slot();
  void sync_group_slot();
  bool start_test(const vault::records::Host& host);
  // Ends the test's page: the editor comes back with its draft, `notice` on the notice line.
  void end_test_page(const std::string& page, i18n::LocalText notice);
  // "cancel-connect" on the test's page.
  bool cancel_test(const std::string& page);

  // "Save and connect" opens the saved host's session through the layout once
  // the reloaded list holds it; "Test connection" dials the draft.
  struct LayoutSessions final : host_editor::ConnectPort {
    explicit LayoutSessions(HostPages& pages) : pages(pages) {}
    void connect(const vault::records::Host& host) override { pages.connect_after_refresh_ = host.id; }
    bool test(const vault::records::Host& host) override { return pages.start_test(host); }
    HostPages& pages;
  };

  Workspace& ws_;
  std::unique_ptr<HostBookBackend> backend_;
  HostBookGroups group_backend_;
  groups::GroupsPageModel groups_page_;
  LayoutSessions sessions_{*this};
  void take_book(Result<BookView> r);

  std::optional<Result<BookView>> prefetched_;
  std::optional<RecordId> connect_after_refresh_;
  // The host the editor saved: the host list tells of it once it holds it.
  std::optional<RecordId> notice_after_refresh_;
  // What the editor's choosers show, from the last read.
  std::vector<host_editor::HostListEntry> route_hosts_;
  bool book_read_ = false;  // a view was taken once: a language change reads it again
  std::vector<host_editor::GroupChoice> group_choices_;
  std::optional<host_editor::GroupChoice> ungrouped_choice_;
  std::vector<host_editor::VaultTag> vault_tags_;
  std::vector<host_editor::VaultKey> vault_keys_;
  struct TestRun {
    std::uint64_t run = 0;   // tells a cancelled run's late answer from the next run's
    std::uint64_t call = 0;
    std::string page;  // the host page the test runs on
  };
  // By a saved host's id, or the nil id for a new one.
  std::map<RecordId, TestRun> tests_;
  std::optional<std::string> test_page_;
  std::uint64_t test_runs_ = 0;
  std::unique_ptr<host_editor::HostEditorModel, void (*)(host_editor::HostEditorModel*)> editor_{
      nullptr, [](host_editor::HostEditorModel* m) { m->deleteLater(); }};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
