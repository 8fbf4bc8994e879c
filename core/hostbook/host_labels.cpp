#include "core/hostbook/host_labels.h"

#include <set>
#include <string_view>
#include <unordered_set>

#include "core/hostbook/book_read.h"
#include "vault/crdt/written.h"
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

// A copy: the value read is a temporary.
std::optional<std::string> text(const vault::crdt::Map& m, std::string_view field) {
  auto v = m.get(field);
  const auto* t = v.is_value() ? v.value.get_if<std::string>() : nullptr;
  return t ? std::optional<std::string>(*t) : std::nullopt;
}

// The label of the live host at `key` of the hosts' root, if it has a name.
std::optional<HostLabel> label_at(const vault::crdt::Map& hosts, const std::string& key,
                                  const std::map<RecordId, std::string>& groups) {
  auto m = hosts.get_map(key);
  if (!m) return std::nullopt;
  auto name = text(*m, "name");
  if (!name) return std::nullopt;
  HostLabel l{std::move(*name), std::nullopt};
  if (auto g = text(*m, "group_id"))
    if (auto gid = RecordId::parse(*g))
      if (auto found = groups.find(*gid); found != groups.end()) l.group = found->second;
  return l;
}
}  // namespace

void HostLabels::refresh(const vault::storage::Storage& s) {
  std::lock_guard g(seen_mutex_);
  if (!read_written(s)) read_all(s);
}

bool HostLabels::read_written(const vault::storage::Storage& s) {
  // A save writes one host of a thousand: reading them all again made the
  // save cost as much as reading the whole book.
  const auto& d = s.vdoc().doc;
  if (!seen_ || seen_->peer != d.peer()) return false;
  const auto written = vault::crdt::written_since(d, seen_->version);
  if (!written || written->contains(vault::doc::roots::groups)) return false;
  std::set<std::string> keys;
  for (auto root : {vault::doc::roots::hosts, vault::doc::roots::tombstones})
    if (auto it = written->find(root); it != written->end()) keys.insert(it->second.begin(), it->second.end());
  auto hosts = d.root(vault::doc::roots::hosts);
  auto tombs = d.root(vault::doc::roots::tombstones);
  std::vector<std::pair<RecordId, std::optional<HostLabel>>> now;
  for (const auto& key : keys) {
    auto id = RecordId::parse(key);
    if (!id) continue;
    if (seen_->groups.contains(*id)) return false;  // a group's tombstone: its hosts lose its name
    now.emplace_back(*id, tombs.get(key).absent() ? label_at(hosts, key, seen_->groups) : std::nullopt);
  }
  seen_->version = d.version_vector();
  std::lock_guard l(mutex_);
  for (auto& [id, label] : now)
    if (label) labels_.insert_or_assign(id, std::move(*label));
    else labels_.erase(id);
  return true;
}

void HostLabels::read_all(const vault::storage::Storage& s) {
  // Only the two fields the labels show are read of each live host: decoding
  // every record whole cost as much as reading the whole book.
  seen_.reset();
  const auto& d = s.vdoc().doc;
  Seen seen{d.peer(), d.version_vector(), {}};
  auto root = d.root(vault::doc::roots::hosts);
  auto tombs = d.root(vault::doc::roots::tombstones);
  auto groups = vault::doc::list<vault::records::Group>(s.vdoc());
  if (!groups) return;
  for (const auto& e : *groups)
    if (const auto* g = std::get_if<vault::records::Group>(&e)) seen.groups.emplace(g->id, g->name);
  // The tombstones' keys in one read: asking the tombstone map once per host
  // cost as much as reading the host.
  const auto tomb_keys = tombs.keys();
  const std::unordered_set<std::string_view> tombstoned(tomb_keys.begin(), tomb_keys.end());
  std::map<RecordId, HostLabel> out;
  for (const auto& key : root.keys()) {
    auto id = RecordId::parse(key);
    if (!id || tombstoned.contains(key)) continue;
    // The keys come sorted as the ids do: each goes in at the end.
    if (auto l = label_at(root, key, seen.groups)) out.emplace_hint(out.end(), *id, std::move(*l));
  }
  set(std::move(out));
  seen_ = std::move(seen);
}

void HostLabels::take(const BookRead& read) {
  std::lock_guard seen(seen_mutex_);
  seen_.reset();  // read apart from the document's version
  std::map<RecordId, std::string> group_names;
  for (const auto& [id, g] : read.group_records) group_names.emplace(id, g.name);
  std::vector<Named> named;
  named.reserve(read.hosts.size());
  for (const auto& row : read.hosts)
    if (const auto* h = std::get_if<vault::records::Host>(&row)) named.push_back({h->id, &h->name, h->group_id});
  set(labels_of(named, group_names));
}

void HostLabels::clear() {
  std::lock_guard g(seen_mutex_);
  seen_.reset();
  set({});
}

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
