#pragma once
// The groups page's backend over the host book, and the group, host and tag
// lists that the groups page and the host editor's choosers show, made from
// one read of the book.
#include <functional>
#include <map>
#include <vector>

#include "desktop/workspace/groups/groups_page.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/host_editor/host_editor_rules.h"

namespace korvane::desktop::workspace {

class HostBookGroups final : public groups::GroupBackend {
public:
  // `reload` reads the book again (the page asks it after a change).
  HostBookGroups(HostBookBackend& backend, std::function<void()> reload)
      : backend_(backend), reload_(std::move(reload)) {}

  void save(groups::SaveRequest r, std::function<void(Result<void>)> done) override;
  void plan_delete(groups::GroupValues g,
                   std::function<void(Result<core::hostbook::groups::GroupDeletePlan>)> done) override;
  void remove(core::hostbook::groups::GroupDeletePlan p, std::function<void(Result<void>)> done) override;
  void reload() override {
    if (reload_) reload_();
  }
  // The stored groups of the last read: a change is saved over the group as
  // it was then, so a group changed meanwhile is refused, not overwritten.
  void set_records(std::map<RecordId, vault::records::Group> records) { records_ = std::move(records); }

private:
  HostBookBackend& backend_;
  std::function<void()> reload_;
  std::map<RecordId, vault::records::Group> records_;
};

// The groups page's rows: the list's labels, paths top level first.
std::vector<groups::GroupRow> page_rows(const BookView& v);
// The editor's lists: hosts with their endpoints (jump host candidates), groups
// with what a host in them inherits, and the vault's tags.
std::vector<host_editor::HostListEntry> route_hosts(const BookView& v);
std::vector<host_editor::GroupChoice> group_choices(i18n::Language l, const BookView& v,
                                                    const std::vector<host_editor::HostListEntry>& hosts);
// What a host in no group inherits (the vault defaults); none when unknown.
std::optional<host_editor::GroupChoice> ungrouped_choice(i18n::Language l, const BookView& v,
                                                         const std::vector<host_editor::HostListEntry>& hosts);
std::vector<host_editor::VaultTag> vault_tags(const BookView& v);

}  // namespace korvane::desktop::workspace
