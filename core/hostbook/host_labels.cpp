#include "core/hostbook/host_labels.h"

#include <string_view>
#include <unordered_set>

#include "core/hostbook/book_read.h"
#include "vault/doc/list.h"
#include "vault/doc/roots.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

namespace {
struct Named {
  RecordId id;
  const std::string* name;
  std::optional<RecordId> group;
};

std::map<RecordId, HostLabel> labels_of(const std::vector<Named>& hosts, const std::map<RecordId, std::string>& groups) {
  std::map<RecordId, HostLabel> out;
  for (const auto& h : hosts) {
    HostLabel l{*h.name, std::nullopt};
    if (h.group)
      if (auto g = groups.find(*h.group); g != groups.end()) l.group = g->second;
    out.emplace(h.id, std::move(l));
  }
  return out;
}
}  // namespace

void HostLabels::refresh(const vault::storage::Storage& s) {
  // After every commit, so only the two fields the labels show are read of
  // each live host: decoding every record whole made a host's save cost as
  // much as reading the whole book.
  const auto& d = s.vdoc().doc;
  auto root = d.root(vault::doc::roots::hosts);
  auto tombs = d.root(vault::doc::roots::tombstones);
  auto groups = vault::doc::list<vault::records::Group>(s.vdoc());
  if (!groups) return;
  std::map<RecordId, std::string> group_names;
  for (const auto& e : *groups)
    if (const auto* g = std::get_if<vault::records::Group>(&e)) group_names.emplace(g->id, g->name);
  // The tombstones' keys in one read: asking the tombstone map once per host
  // cost as much as reading the host.
  const auto tomb_keys = tombs.keys();
  const std::unordered_set<std::string_view> tombstoned(tomb_keys.begin(), tomb_keys.end());
  // A copy: the value read is a temporary.
  auto text = [](const auto& m, std::string_view field) -> std::optional<std::string> {
    auto v = m.get(field);
    const auto* t = v.is_value() ? v.value.template get_if<std::string>() : nullptr;
    return t ? std::optional<std::string>(*t) : std::nullopt;
  };
  std::map<RecordId, HostLabel> out;
  for (const auto& key : root.keys()) {
    auto id = RecordId::parse(key);
    if (!id || tombstoned.contains(key)) continue;
    auto m = root.get_map(key);
    if (!m) continue;
    auto name = text(*m, "name");
    if (!name) continue;
    HostLabel l{std::move(*name), std::nullopt};
    if (auto g = text(*m, "group_id"))
      if (auto gid = RecordId::parse(*g))
        if (auto found = group_names.find(*gid); found != group_names.end()) l.group = found->second;
    // The keys come sorted as the ids do: each goes in at the end.
    out.emplace_hint(out.end(), *id, std::move(l));
  }
  set(std::move(out));
}

void HostLabels::take(const BookRead& read) {
  std::map<RecordId, std::string> group_names;
  for (const auto& [id, g] : read.group_records) group_names.emplace(id, g.name);
  std::vector<Named> named;
  named.reserve(read.hosts.size());
  for (const auto& row : read.hosts)
    if (const auto* h = std::get_if<vault::records::Host>(&row)) named.push_back({h->id, &h->name, h->group_id});
  set(labels_of(named, group_names));
}

void HostLabels::clear() { set({}); }

std::optional<HostLabel> HostLabels::find(const RecordId& host) const {
  std::lock_guard g(mutex_);
  auto it = labels_.find(host);
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

void HostLabels::set(std::map<RecordId, HostLabel> labels) {
  std::map<RecordId, HostLabel> old;
  {
    std::lock_guard g(mutex_);
    old = std::exchange(labels_, std::move(labels));
  }
}

}  // namespace korvane::core::hostbook
