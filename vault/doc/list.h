#pragma once
// Listing the live records of one kind, with placeholders for records a
// newer writer made.
#include <variant>
#include <vector>

#include "vault/doc/records_access.h"

namespace korvane::vault::doc {

struct Unreadable {
  RecordId id;
  std::string name;
};

template <class T>
using ListEntry = std::variant<T, Unreadable>;

template <class T>
VaultResult<std::vector<ListEntry<T>>> list(const VaultDoc& vd);

}  // namespace korvane::vault::doc
