#pragma once
// What the frame asks of the host list page: the entries it lists, a listed
// host and its endpoint line, the rows made again, and the notice of hosts
// saved elsewhere. The host list page implements it, so the frame reaches the
// list without its page's header.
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
  virtual const std::vector<HostEntry>& hosts() const = 0;
  virtual const vault::records::Host* find_host(const RecordId& id) const = 0;
  // The endpoint line of a listed host ("user@address:port"); empty for a host not listed.
  virtual std::string endpoint_of(const RecordId& host) const = 0;
  // Rebuilds the rows (status and highlight included) from the filter's last sections.
  virtual void rebuild_rows() = 0;
  // Hosts just saved (by the host editor, or brought by a join): the list says which.
  virtual void show_saved_notice(const std::vector<RecordId>& ids) = 0;

protected:
  ~HostListControl() = default;
};

}  // namespace korvane::desktop::workspace
