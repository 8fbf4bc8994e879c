#pragma once
// Preparing a snippet import: each incoming snippet with whether it is new,
// changed or the same as the stored one.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/import/elements.h"
#include "vault/records/snippet.h"

namespace korvane::vault::import {

enum class SnippetImportState : std::uint8_t { changed = 0, added = 2, unchanged = 3 };

struct SnippetImport {
  std::map<RecordId, std::pair<records::Snippet, SnippetImportState>> snippets;
  IdSet skip_ids;
};

// Reads only; each element is dropped once it is taken. With
// `keep_secret_snippet_defaults` clear, secret defaults are dropped from the
// incoming snippets and left out of the comparison.
VaultResult<SnippetImport> import_snippets(const doc::VaultDoc& vd, std::vector<doc::Json> elements,
                                           bool keep_secret_snippet_defaults, IdSet skip_ids);

}  // namespace korvane::vault::import
