#pragma once
// Where a document's changes wrote: what a reader that keeps its own view of
// part of the document must read again, instead of all of it.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "vault/crdt/document.h"

namespace korvane::vault::crdt {

// By root name: the keys of the root's entries written at the key itself or
// anywhere below it.
using Written = std::map<std::string, std::set<std::string>, std::less<>>;

// Where the changes of `d` that `since` does not cover wrote (pending edits
// are committed first). None when one of them came compacted from a snapshot:
// not all it wrote is known.
std::optional<Written> written_since(const Doc& d, const VersionVector& since);

}  // namespace korvane::vault::crdt
