#pragma once
// Hyperlinks (OSC 8): cells carry a 16-bit id into this table; id 0 is none.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::term::vt {

class LinkTable {
public:
  // Calls its argument on every link id still held (cells, pens, saved
  // cursors), which may change it: how the table finds and renumbers them.
  using Holders = std::function<void(const std::function<void(uint16_t&)>&)>;

  // The id of this link (same id= and URI give the same id); 0 when the
  // table is full even after dropping the links nothing holds.
  uint16_t intern(std::string_view id, std::string_view uri, const Holders& holders);
  std::string_view uri(uint16_t id) const {
    return id < links_.size() ? std::string_view(links_[id]) : std::string_view();
  }
  size_t size() const { return links_.size(); }
  void clear();

private:
  void compact(const Holders& holders);

  static constexpr size_t kMaxLinks = 0xFFFF;
  static constexpr size_t kMaxLinkBytes = 8u << 20;  // text of all kept links
  std::vector<std::string> links_{std::string()};
  std::unordered_map<std::string, uint16_t> ids_;
  size_t bytes_ = 0;
  uint32_t refused_ = 0;  // new links since the last compaction found the table full
};

}  // namespace korvane::term::vt
