#pragma once
// The saved hosts as the host list holds them, for pages that name or pick one.
#include <cstdint>
#include <map>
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
  // Whether the host list is in front of every other page.
  virtual bool hosts_in_front() const = 0;
  // What the host rows' status reads of the tabs and attempts (`levels` holds
  // the tabs' levels it points into), and the host the tabs highlight.
  virtual StatusInputs host_status_inputs(std::map<RecordId, std::uint8_t>& levels) const = 0;
  virtual std::optional<RecordId> highlighted_host() const = 0;

protected:
  ~SavedHosts() = default;
};

}  // namespace korvane::desktop::workspace
