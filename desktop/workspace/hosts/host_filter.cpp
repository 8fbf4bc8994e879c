/*
 * Decides which hosts are shown: the host's group must fit the group filter, and the query must
 * occur in its name, address, endpoint, group label or one of its tag names. The HostFilter
 * constructor prepares the subgroup ids and name lookups once, so matches only has to look things
 * up for each host. Those lookups are views into the caller's lists, which therefore must not
 * change while the filter is in use.
 */
#include "desktop/workspace/hosts/host_filter.h"

#include <QString>

#include <algorithm>
#include <random>

namespace korvane::desktop::workspace {

const RecordId& entry_id(const HostEntry& e) {
  // The written return type matters: a deduced one would return a copy, and the caller would get a
  // reference to a dead temporary.
  return std::visit([](const auto& v) -> const RecordId& { return v.id; }, e);
}
const std::string& entry_name(const HostEntry& e) {
  return std::visit([](const auto& v) -> const std::string& { return v.name; }, e);
}

std::size_t RecordIdHash::operator()(const RecordId& id) const noexcept {
  // Drawn once, on first use: hashes agree within one run but differ between runs, so neither they
  // nor the order of a map built on them may be stored.
  static const std::uint64_t key = std::random_device{}() * 0x9E3779B97F4A7C15ull ^ std::random_device{}();
  std::uint64_t h = key;
  for (auto b : id.bytes()) h = (h ^ b) * 0x100000001B3ull;
  // Multiplying carries differences towards the high bits only; the shift brings them back down to
  // the low ones.
  return std::size_t(h ^ (h >> 29));
}

NameLookup name_lookup(const std::vector<GroupRow>& groups, const std::vector<TagRow>& tags) {
  NameLookup n;
  n.groups.reserve(groups.size());
  for (const auto& g : groups) n.groups[g.entry.id] = g.path;
  for (const auto& t : tags) {
    n.tags[t.id] = t.name;
    for (const auto& other : t.also) n.tags[other] = t.name;
  }
  return n;
}

std::string lower(std::string_view text) {
  // Plain ASCII needs no Unicode tables; most names are.
  bool ascii = true;
  for (unsigned char c : text) ascii &= c < 0x80;
  if (ascii) {
    std::string s(text);
    for (auto& c : s) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  }
  return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

std::string normalize_query(std::string_view text) {
  // Only the outer white space goes: "  Web  One " becomes "web  one", with both inner spaces
  // kept.
  return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toLower().toStdString();
}

static bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// `needle` is lower-cased already; an ASCII `hay` is folded on the fly, without a copy.
static bool contains_folded(std::string_view hay, std::string_view needle) {
  bool ascii = true;
  for (unsigned char c : hay) ascii &= c < 0x80;
  if (!ascii) return contains(lower(hay), needle);
  // std::search passes the hay character first, and only that one is folded. "Web-01" is found by
  // "web" but would never be found by "Web".
  auto fold = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), fold) != hay.end();
}

bool host_text_matches(const vault::records::Host& host, const std::string* endpoint, std::string_view query) {
  if (query.empty()) return true;
  return contains_folded(host.name, query) || contains_folded(host.address, query) ||
         (endpoint && contains_folded(*endpoint, query));
}

HostFilter::HostFilter(std::string query, GroupFilter filter, bool include_subgroups,
                       const std::vector<GroupRow>& groups, const std::vector<TagRow>& tags,
                       const Endpoints& endpoints)
    : query_(std::move(query)), filter_(filter), names_(name_lookup(groups, tags)), endpoints_(endpoints) {
  // A group whose ancestors are Lab and Rack is added when either is the chosen group. The chosen
  // group itself is compared in passes_group, so it need not be in the set.
  if (filter_.mode == GroupFilterMode::group && include_subgroups)
    for (const auto& g : groups)
      for (const auto& a : g.ancestors)
        if (a == filter_.group) descendants_.insert(g.entry.id);
}

bool HostFilter::passes_group(const vault::records::Host& h) const {
  switch (filter_.mode) {
    case GroupFilterMode::all: return true;
    case GroupFilterMode::ungrouped: return !h.group_id;
    case GroupFilterMode::group:
      return h.group_id && (*h.group_id == filter_.group || descendants_.contains(*h.group_id));
  }
  return false;
}

bool HostFilter::matches(const vault::records::Host& h) const {
  if (!passes_group(h)) return false;
  auto ep = endpoints_.find(h.id);
  if (host_text_matches(h, ep == endpoints_.end() ? nullptr : &ep->second, query_)) return true;
  if (h.group_id) {
    auto g = names_.groups.find(*h.group_id);
    if (g != names_.groups.end() && contains_folded(g->second, query_)) return true;
  }
  for (const auto& [tag, member] : h.tag_ids) {
    // An id stored with false is a tag the host does not carry.
    if (!member) continue;
    auto t = names_.tags.find(tag);
    if (t != names_.tags.end() && contains_folded(t->second, query_)) return true;
  }
  return false;
}

bool HostFilter::matches(const HostEntry& e) const {
  if (auto* h = std::get_if<vault::records::Host>(&e)) return matches(*h);
  const auto& u = std::get<UnsupportedEntry>(e);
  // An unreadable record's group is unknown, so it can be placed neither in a group nor among the
  // ungrouped hosts.
  return filter_.mode == GroupFilterMode::all && contains_folded(u.name, query_);
}

}  // namespace korvane::desktop::workspace
