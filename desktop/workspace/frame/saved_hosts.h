#pragma once
// The saved hosts as the host list holds them, for pages that name or pick one.
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "desktop/workspace/frame/window_base.h"
#include "desktop/workspace/hosts/host_list.h"

namespace korvane::vault::records {
struct Host;
}

namespace korvane::desktop::workspace {

class SavedHosts : public virtual WindowBase {
public:
  virtual const vault::records::Host* find_host(const RecordId& id) = 0;
  // The host's endpoint text, as its row shows it.
  virtual std::string endpoint_of(const RecordId& host) = 0;
  virtual const std::vector<HostEntry>& listed_hosts() const = 0;
  virtual void rebuild_host_rows() = 0;

protected:
  ~SavedHosts() = default;
};

}  // namespace korvane::desktop::workspace
