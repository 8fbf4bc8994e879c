#include "core/hostbook/book_read.h"

#include <algorithm>

#include "core/hostbook/host_book.h"
#include "vault/doc/list.h"
#include "vault/ops/tags.h"
#include "vault/params/effective.h"
#include "vault/records/key_metadata.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::hostbook {

Result<BookRead> read_book(const vault::storage::Storage& s) {
  auto vfail = [](const vault::VaultError& e) { return fail(CodedError::from_vault(e)); };
  BookRead v;
  auto rows = vault::ops::hosts::list(s);
  if (!rows) return vfail(rows.error());
  v.hosts = std::move(*rows);
  // The endpoints come from the hosts just read: each is decoded once.
  std::vector<const vault::records::Host*> readable;
  readable.reserve(v.hosts.size());
  for (const auto& row : v.hosts)
    if (const auto* h = std::get_if<vault::records::Host>(&row)) readable.push_back(h);
  vault::params::hosts::HostList effective;
  if (auto added = vault::params::hosts::add_effective(s.vdoc(), readable, effective); !added) return vfail(added.error());
  v.endpoints = std::move(effective.destinations);

  auto listed = vault::doc::list<vault::records::Group>(s.vdoc());
  if (!listed) return vfail(listed.error());
  v.groups.reserve(listed->size());
  for (auto& e : *listed) {
    if (auto* u = std::get_if<vault::doc::Unreadable>(&e)) {
      // A newer writer's group: listed by name, nothing inherited from it.
      v.groups.push_back({u->id, u->name, std::nullopt, {}});
      continue;
    }
    auto& g = std::get<vault::records::Group>(e);
    const auto& p = g.params;
    v.groups.push_back({g.id, g.name, g.parent_id, {p.user, p.auth_order, p.key_ids, p.port, p.jump}});
    auto inherited = vault::ops::hosts::inherited_defaults(s, g.id);
    if (inherited) v.group_params.emplace(g.id, std::move(*inherited));
    else if (inherited.error().kind != vault::VaultError::Kind::newer_writer_required) return vfail(inherited.error());
    v.group_records.emplace(g.id, std::move(g));
  }

  auto inherited = vault::ops::hosts::inherited_defaults(s, std::nullopt);
  if (inherited) v.ungrouped_params = std::move(*inherited);
  else if (inherited.error().kind != vault::VaultError::Kind::newer_writer_required) return vfail(inherited.error());

  auto keys = vault::doc::list<vault::records::Metadata>(s.vdoc());
  if (!keys) return vfail(keys.error());
  for (auto& k : *keys)
    if (auto* m = std::get_if<vault::records::Metadata>(&k)) v.keys.push_back({m->id, std::move(m->name), std::move(m->kind)});
  // The choosers offer first the keys this device signs with, each kind
  // oldest first: security keys, then software keys; public parts and
  // hardware keys follow in listing order.
  auto security = vault::security_keys::list_security_keys(s);
  if (!security) return vfail(security.error());
  auto software = vault::software_keys::list_software(s);
  if (!software) return vfail(software.error());
  std::map<RecordId, std::size_t> rank;
  for (const auto& k : *security) rank.emplace(k.id, rank.size());
  for (const auto& id : *software) rank.emplace(id, rank.size());
  auto rank_of = [&](const BookRead::Key& k) {
    auto it = rank.find(k.id);
    return it == rank.end() ? rank.size() : it->second;
  };
  std::ranges::stable_sort(v.keys, {}, rank_of);

  auto tags = vault::ops::tags::list_rows(s);
  if (!tags) return vfail(tags.error());
  v.tags.reserve(tags->size());
  for (auto& t : *tags)
    if (!t.ids.empty()) v.tags.push_back({std::move(t.ids), std::move(t.name)});
  return v;
}

asio::awaitable<Result<BookRead>> read_book(HostBook& book) {
  auto op = [&book](const vault::storage::Storage& s) -> Result<BookRead> {
    if (auto opened = book.take_opened_read(s)) return std::move(*opened);
    return read_book(s);
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
