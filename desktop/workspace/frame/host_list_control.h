#pragma once
// What the frame asks of the host list page: the entries it lists with their
// groups and tags, a listed host and its endpoint line, the rows made again,
// the notice of hosts saved elsewhere, a new host book view and the group
// filter. The host list page implements it, so the frame and the window reach
// the list without its page's header.
#include <QString>

#include <string>
#include <vector>

#include "common/record_id.h"
#include "desktop/workspace/hosts/host_list.h"

namespace korvane::vault::records {
struct Host;
}

namespace korvane::desktop::workspace {

class HostListControl {
public:
  // A new host book view: hosts, groups (with their labels), tags and endpoint lines.
  virtual void set_host_book(std::vector<HostEntry> hosts, std::vector<GroupRow> groups, std::vector<TagRow> tags,
                             Endpoints endpoints) = 0;
  virtual const std::vector<HostEntry>& hosts() const = 0;
  virtual const std::vector<GroupRow>& groups() const = 0;
  virtual const std::vector<TagRow>& tags() const = 0;
  virtual const vault::records::Host* find_host(const RecordId& id) const = 0;
  // The endpoint line of a listed host ("user@address:port"); empty for a host not listed.
  virtual std::string endpoint_of(const RecordId& host) const = 0;
  // Rebuilds the rows (status and highlight included) from the filter's last sections.
  virtual void rebuild_rows() = 0;
  // Hosts just saved (by the host editor, or brought by a join): the list says which.
  virtual void show_saved_notice(const std::vector<RecordId>& ids) = 0;
  // mode 0 all, 1 hosts without group, 2 the group `id`.
  virtual void set_group_filter(int mode, const QString& id) = 0;
  // A group's hosts: the filter set to it and the host list in front.
  virtual void show_group_hosts(const QString& id) = 0;

protected:
  ~HostListControl() = default;
};

}  // namespace korvane::desktop::workspace
