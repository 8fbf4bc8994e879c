#include "term/vt/links.h"

namespace korvane::term::vt {

uint16_t LinkTable::intern(std::string_view id, std::string_view uri, const Holders& holders) {
  std::string key;
  key.reserve(id.size() + uri.size() + 1);
  key.append(id);
  key.push_back('\0');
  key.append(uri);
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  const size_t cost = key.size() + uri.size();
  const bool full = links_.size() >= kMaxLinks || bytes_ + cost > kMaxLinkBytes;
  // Compacting scans every row, so a full table is compacted at most once
  // per 1024 new links.
  if (full) {
    if (refused_ % 1024 == 0) compact(holders);
    ++refused_;
  }
  // Every id still in use, or their text over the budget: show as plain text.
  if (links_.size() >= kMaxLinks || bytes_ + cost > kMaxLinkBytes) return 0;
  const auto lid = uint16_t(links_.size());
  bytes_ += cost;
  refused_ = 0;
  links_.emplace_back(uri);
  ids_.emplace(std::move(key), lid);
  return lid;
}

// Drops the links nothing holds any more and renumbers the rest, so a long
// session never runs out of ids.
void LinkTable::compact(const Holders& holders) {
  std::vector<uint16_t> map(links_.size(), 0);
  std::vector<bool> used(links_.size(), false);
  holders([&](uint16_t& id) {
    if (id < used.size()) used[id] = true;
  });
  std::vector<std::string> kept{std::string()};
  for (size_t id = 1; id < links_.size(); ++id) {
    if (!used[id]) continue;
    map[id] = uint16_t(kept.size());
    kept.push_back(std::move(links_[id]));
  }
  std::unordered_map<std::string, uint16_t> ids;
  for (auto& [key, id] : ids_)
    if (id < map.size() && map[id]) ids.emplace(key, map[id]);
  holders([&](uint16_t& id) { id = id < map.size() ? map[id] : 0; });
  links_ = std::move(kept);
  ids_ = std::move(ids);
  bytes_ = 0;
  for (const auto& [key, id] : ids_) bytes_ += key.size() + links_[id].size();
}

void LinkTable::clear() {
  links_.assign(1, std::string());
  ids_.clear();
  bytes_ = 0;
}

}  // namespace korvane::term::vt
