/*
 * Builds the terminals page and then the host list page for one workspace, and hands both back in
 * a single struct as plain pointers beside the objects that own them.
 */
#include "desktop/ui/workspace_pages.h"

#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::ui {

workspace::WorkspacePages workspace_pages(workspace::Workspace& ws) {
  workspace::WorkspacePages pages;
  // The terminals first: the host rows read the tabs' state.
  auto terminals = std::make_unique<workspace::TerminalTabs>(ws);
  // Taken before the move below, which leaves the local pointer null.
  pages.terminal_control = terminals.get();
  pages.terminals = terminals.get();
  pages.terminals_object = std::move(terminals);
  auto hosts = std::make_unique<workspace::HostListPage>(ws);
  QObject::connect(hosts.get(), &workspace::HostListPage::changed, &ws, &workspace::Workspace::hostsChanged);
  pages.host_list_control = hosts.get();
  pages.host_list = hosts.get();
  pages.host_list_object = std::move(hosts);
  return pages;
}

}  // namespace korvane::desktop::ui
