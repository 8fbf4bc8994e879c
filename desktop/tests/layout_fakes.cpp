/*
 * Builds the fixture vault that the layout tests show. Two helpers make a group row or a host
 * record with an id of its own, and fixture_vault() links them by those ids: groups first, then
 * tags, then the hosts that refer to both. Tests pick hosts by position, so the order of the first
 * entries must stay as it is.
 */
#include "desktop/tests/layout_fakes.h"

namespace korvane::desktop::workspace::testing {

namespace {
GroupRow group(const std::string& name, const GroupRow* parent) {
  GroupRow g;
  g.entry.id = RecordId::make();
  g.entry.name = name;
  g.path = parent ? parent->path + " / " + name : name;
  // Own id first, then the parent's list, so the chain runs from the row up to its root: Berlin
  // gets Berlin, Europe, Servers.
  g.ancestors.push_back(g.entry.id);
  if (parent) {
    g.entry.parent_id = parent->entry.id;
    g.ancestors.insert(g.ancestors.end(), parent->ancestors.begin(), parent->ancestors.end());
  }
  return g;
}
vault::records::Host host(std::string name, std::string address, std::optional<RecordId> g, std::vector<RecordId> tags = {}) {
  vault::records::Host h;
  h.id = RecordId::make();
  h.name = std::move(name);
  h.address = std::move(address);
  h.group_id = g;
  for (auto& t : tags) h.tag_ids[t] = true;
  return h;
}
}  // namespace

FixtureVault fixture_vault(std::size_t bulk) {
  FixtureVault v;
  v.groups.reserve(8);
  v.groups.push_back(group("Servers", nullptr));
  v.groups.push_back(group("Europe", &v.groups[0]));
  v.groups.push_back(group("Berlin", &v.groups[1]));
  v.groups.push_back(group("Lab", &v.groups[0]));
  v.groups.push_back(group("Lab", nullptr));
  v.tags = {{RecordId::make(), "prod", {}}, {RecordId::make(), "db", {}}, {RecordId::make(), "eu", {}}};
  v.hosts.push_back(host("web-1", "10.0.0.1", v.groups[0].entry.id, {v.tags[0].id, v.tags[2].id}));
  v.hosts.push_back(host("berlin-db", "db.berlin.example.org", v.groups[2].entry.id, {v.tags[1].id}));
  v.hosts.push_back(host("lab-a", "192.168.1.2", v.groups[3].entry.id));
  v.hosts.push_back(host("lab-b", "192.168.1.3", v.groups[4].entry.id));
  v.hosts.push_back(host("<img src=x> <b>bold</b>", "markup.example.org", std::nullopt));
  v.hosts.push_back(host("evil\u202Egpj.exe", "bidi.example.org", std::nullopt));
  v.hosts.push_back(host("orphan", "orphan.example.org", RecordId::make()));
  // Index 7 holds no Host, so std::get of a Host throws there; the bulk hosts start at index 8.
  v.hosts.push_back(UnsupportedEntry{RecordId::make(), "future record"});
  v.endpoints[std::get<vault::records::Host>(v.hosts[0]).id] = "root@10.0.0.1:22";
  for (std::size_t i = 0; i < bulk; ++i) {
    std::optional<RecordId> g;
    // Two of three bulk hosts get no group; i = 6 lands in group 6 % 5 = 1, Europe.
    if (i % 3 == 0) g = v.groups[i % v.groups.size()].entry.id;
    v.hosts.push_back(host("host-" + std::to_string(i), "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), g,
                           i % 7 == 0 ? std::vector<RecordId>{v.tags[i % 3].id} : std::vector<RecordId>{}));
  }
  return v;
}

}  // namespace korvane::desktop::workspace::testing
