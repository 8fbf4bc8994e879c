#pragma once
// The record files of the vault folder: entries whose names begin with the
// canonical text of a version 7 id (anything may follow, an extension say).
#include <dirent.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "common/record_id.h"

namespace korvane::vault::sealed_files {

// The id of the next matching entry of an open listing; none at its end.
// Entries that cannot be read or do not match are passed over.
std::optional<RecordId> next_record_file(DIR* listing);

// The ids named by the entries of base/"vault", sorted, each once; empty
// when the folder cannot be listed.
std::vector<RecordId> list_record_files(const std::filesystem::path& base);

}  // namespace korvane::vault::sealed_files
