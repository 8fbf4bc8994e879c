#pragma once
// What the host list, the sidebar, the groups page and the host editor's
// choosers read of the host book, taken under one lock: the hosts with their
// endpoints, the groups with what a host in each inherits, the vault's keys
// and its tags.
#include <cstddef>  // before asio

#include <map>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "core/hostbook/groups.h"
#include "vault/ops/host_routes.h"
#include "vault/ops/record_ops.h"
#include "vault/params/merge.h"

namespace korvane::vault::storage {
class Storage;
}

namespace korvane::core::hostbook {

class HostBook;

// A listed host: the record, or what is known of one this version cannot read.
using HostRow = vault::ops::Row<vault::records::Host>;
using UnreadableRow = vault::ops::Unreadable;
// What a new host in a group (or in none) inherits, each value with the
// name of the group that gives it.
using InheritedParams = vault::ops::hosts::InheritedDefaults;

struct BookRead {
  std::vector<HostRow> hosts;
  std::map<RecordId, std::string> endpoints;  // "user@address:port" of the hosts that have one
  std::vector<groups::GroupEntry> groups;     // in listing order
  // The stored groups by id, and what a host in each would inherit.
  std::map<RecordId, vault::records::Group> group_records;
  std::map<RecordId, InheritedParams> group_params;
  // What a host in no group inherits: the vault's host defaults, then the built-in values.
  std::optional<InheritedParams> ungrouped_params;
  struct Key {
    RecordId id;
    std::string name;
    std::string kind;
  };
  // Security keys, then software keys, each oldest first; then the rest in listing order.
  std::vector<Key> keys;
  struct Tag {
    std::vector<RecordId> ids;  // the first stands for the tag, the rest were merged into it
    std::string name;
  };
  std::vector<Tag> tags;
};

// Under the host book's lock.
Result<BookRead> read_book(const vault::storage::Storage& s);
// On the blocking pool, under the lock.
asio::awaitable<Result<BookRead>> read_book(HostBook& book);

}  // namespace korvane::core::hostbook
