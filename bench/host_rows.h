#pragma once
// What the desktop benches over a large host book share: numbered hosts in
// 20 groups (every fifth host in none) with one of 30 tags each, in the form
// the workspace's host list takes, and a UI clock that only tells the time.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/workspace/frame/ui_clock.h"
#include "desktop/workspace/hosts/host_filter.h"

namespace korvane::bench {

struct HostBookRows {
  std::vector<desktop::workspace::HostEntry> hosts;
  std::vector<desktop::workspace::GroupRow> groups;
  std::vector<desktop::workspace::TagRow> tags;
  desktop::workspace::Endpoints endpoints;
};

// "server-<i>" at 10.x.y.z.
inline HostBookRows numbered_hosts(std::size_t n) {
  HostBookRows b;
  for (int g = 0; g < 20; ++g) {
    desktop::workspace::GroupRow r;
    r.entry.id = RecordId::make();
    r.entry.name = "group-" + std::to_string(g);
    r.path = r.entry.name;
    r.ancestors = {r.entry.id};
    b.groups.push_back(r);
  }
  for (int t = 0; t < 30; ++t) b.tags.push_back({RecordId::make(), "tag-" + std::to_string(t), {}});
  for (std::size_t i = 0; i < n; ++i) {
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = "server-" + std::to_string(i);
    h.address = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    if (i % 5) h.group_id = b.groups[i % b.groups.size()].entry.id;
    h.tag_ids[b.tags[i % b.tags.size()].id] = true;
    b.hosts.push_back(h);
  }
  return b;
}

// No timer ever fires: the benches time the work itself.
class NowClock final : public desktop::workspace::UiClock {
public:
  desktop::workspace::MonoClock::time_point now() const override { return desktop::workspace::MonoClock::now(); }
  std::shared_ptr<void> after(std::chrono::milliseconds, std::function<void()>) override { return nullptr; }
};

}  // namespace korvane::bench
