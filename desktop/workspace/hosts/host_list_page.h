#pragma once
// The host list page's state: the host book view with search and group filter,
// its rows and the sidebar's rows, and the notice of hosts just saved. The QML
// views read it as `workspace.hostList`; every click calls one invokable.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/hosts/host_list_model.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/saved_hosts.h"
#include "desktop/workspace/frame/window_parts.h"
#include "common/result.h"

namespace korvane::desktop::workspace {


struct SavedHostsNotice {
  std::vector<RecordId> saved_ids;
  std::vector<RecordId> hidden_ids;
  std::string first_name;
  bool showing_hidden = false;
  bool hidden_by_group = false;
  // Clears the notice after 4 s; dropped with the notice.
  std::shared_ptr<void> dismiss_task;
  // The 4 s are over while the pointer was on the page: the notice goes when
  // it leaves, so the rows never move up under a click.
  bool dismiss_due = false;
};

class HostListPage final : public QObject, public HostListControl {
  Q_OBJECT
  Q_PROPERTY(QObject* hostRows READ host_rows CONSTANT)
  Q_PROPERTY(QObject* sidebarRows READ sidebar_rows_model CONSTANT)
  Q_PROPERTY(QString query READ query_q NOTIFY changed)
  // The search box's text as typed: a list view made again shows it.
  Q_PROPERTY(QString searchText READ search_text NOTIFY changed)
  Q_PROPERTY(int groupFilterMode READ group_filter_mode NOTIFY changed)
  Q_PROPERTY(QString groupFilterLabel READ group_filter_label NOTIFY changed)
  Q_PROPERTY(QString chipLabel READ chip_label NOTIFY changed)
  Q_PROPERTY(bool includeSubgroups READ include_subgroups NOTIFY changed)
  Q_PROPERTY(bool hasGroups READ has_groups NOTIFY changed)
  Q_PROPERTY(int hostCount READ host_count NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(QVariantMap savedNotice READ saved_notice_q NOTIFY changed)

public:
  explicit HostListPage(WindowParts<Navigation, SavedHosts, Notices> window);
  ~HostListPage() override;

  // A new host book view: hosts, groups (with their labels), tags and endpoint lines.
  void set_host_book(std::vector<HostEntry> hosts, std::vector<GroupRow> groups, std::vector<TagRow> tags,
                     Endpoints endpoints) override;
  const std::vector<HostEntry>& hosts() const override { return hosts_; }
  const std::vector<GroupRow>& groups() const override { return groups_; }
  const std::vector<TagRow>& tags() const override { return tags_; }
  const std::vector<SidebarRow>& sidebar_rows() const { return sidebar_rows_; }
  const vault::records::Host* find_host(const RecordId& id) const override;
  // The endpoint line of a listed host ("user@address:port"); empty for a host not listed.
  std::string endpoint_of(const RecordId& host) const override;
  // Rebuilds the sidebar rows and the host list rows from the host book and the filter.
  void refresh_sidebar();
  // The rows' own texts (names, addresses) made again from the book.
  void make_row_texts();
  // Rebuilds the rows (status and highlight included) from the filter's last sections.
  void rebuild_rows() override;
  HostFilter make_filter() const;

  // ---- search and group filter ----
  Q_INVOKABLE void search_changed(const QString& text);
  // mode 0 all, 1 hosts without group, 2 the group `id`.
  Q_INVOKABLE void set_group_filter(int mode, const QString& id) override;
  Q_INVOKABLE void toggle_include_subgroups();
  // The sidebar chip: clears without leaving the current page.
  Q_INVOKABLE void clear_group_filter();
  // The host list bar's button: clears and returns to the host list.
  Q_INVOKABLE void clear_group_filter_and_show_hosts();
  Q_INVOKABLE void show_group_hosts(const QString& id) override;
  GroupFilter group_filter() const { return filter_; }

  // ---- the saved-hosts notice ----
  void show_saved_notice(const std::vector<RecordId>& ids) override;
  Q_INVOKABLE void saved_notice_show();
  // The pointer entered or left the host list page.
  Q_INVOKABLE void pointer_on_page(bool on);
  const std::optional<SavedHostsNotice>& saved_notice() const { return saved_notice_; }

  // ---- a host row's menu ----
  // The host book's export step for one host (its ssh_config block), answered
  // on the UI thread; and where the block goes (the clipboard).
  using RowExport = std::function<void(RecordId, std::function<void(Result<std::string>)>)>;
  void set_row_export(RowExport run, std::function<void(const QString&)> copy);
  // The row menu's export: the block copied, and the notice says so (or why not).
  Q_INVOKABLE void export_row(const QString& host_id);

  HostListModel* host_rows() { return &page_rows_; }
  HostListModel* sidebar_rows_model() { return &side_rows_; }
  QString query_q() const { return QString::fromStdString(query_); }
  QString search_text() const { return search_text_; }
  int group_filter_mode() const { return int(filter_.mode); }
  QString group_filter_label() const;
  // The sidebar chip's text; empty while no filter is set or the host list is in front.
  QString chip_label() const;
  bool include_subgroups() const { return include_subgroups_; }
  bool has_groups() const { return !groups_.empty(); }
  int host_count() const { return int(hosts_.size()); }
  QString hint() const;
  QVariantMap saved_notice_q() const;

signals:
  void changed();

private:
  void notify();
  // Tabs and attempts change often; only the status column follows them.
  void refresh_status();

  Navigation& nav_;
  SavedHosts& saved_hosts_;
  Notices& notices_;
  RowExport row_export_;
  std::function<void(const QString&)> copy_;
  std::vector<HostEntry> hosts_;
  std::vector<GroupRow> groups_;
  std::vector<TagRow> tags_;
  Endpoints endpoints_;
  std::string query_;
  QString search_text_;
  GroupFilter filter_;
  bool include_subgroups_ = false;
  std::optional<SavedHostsNotice> saved_notice_;
  bool pointer_on_page_ = false;
  void dismiss_saved_notice();
  std::vector<SidebarRow> sidebar_rows_;
  std::vector<HostSection> filtered_;
  bool rows_fresh_ = false;  // the filter's sections, unsupported records included
  // Per host, what its rows show, made once per host book rather than per keystroke.
  // Replaced with the book: the models keep the one their rows point into.
  HostRowTexts row_text_ = std::make_shared<HostRowTextBook>();
  std::vector<std::size_t> page_row_hosts_;  // host position per page row, for status updates
  HostListModel page_rows_, side_rows_;
};

}  // namespace korvane::desktop::workspace
