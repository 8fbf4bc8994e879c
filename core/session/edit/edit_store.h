#pragma once
// The saved remote edits ("edits.json" in the data directory): one record per
// edit whose working copy lives in DATA/edit/<id>/, so an edit with changes
// not yet on the server survives the session and a restart. Every
// read-modify-write of the file holds the one process-wide store lock; all
// of it is blocking work for the blocking pool.
#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"

namespace korvane::core::session::edit_store {

namespace fs = std::filesystem;
using Digest = std::array<std::uint8_t, 32>;

struct SavedEdit {
  RecordId id;
  RecordId host;
  std::string peer;    // hex of the 32-byte transfer-peer identity
  std::string remote;  // hex of the remote path's bytes
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
  std::string sha256;  // hex of the baseline's digest
  std::int64_t changed_at = 0;
  // The working copy's own name inside its folder (hex of the bytes): the
  // folder is looked up by this name, never by "whatever file is there".
  std::string file;
  bool operator==(const SavedEdit&) const = default;
};

// Missing, unreadable and damaged files all read as the empty list.
std::vector<SavedEdit> load(const fs::path& dir);
// An empty list removes the file; else edits.json.tmp (0600), flushed, renamed, the folder flushed.
Result<void> save(const fs::path& dir, const std::vector<SavedEdit>& edits);
std::vector<SavedEdit> load_locked(const fs::path& dir);
// Load, change and save under the store lock; the change says whether to save.
Result<void> modify(const fs::path& dir, const std::function<bool(std::vector<SavedEdit>&)>& change);

// The records and the JSON text, apart from the file.
std::string to_json(const std::vector<SavedEdit>& edits);
std::optional<std::vector<SavedEdit>> from_json(std::string_view text);

// At the program's start, before any edit is taken up again: only records
// whose working copy holds changes the server does not have stay, and every
// entry of the edit folder that no kept record names goes (a link itself, not
// what it points to). Records of the older form without a copy's name stay
// as they are, folder included: nothing tells whether they hold changes.
// Failures are ignored.
void prune(const fs::path& dir);
// The record's working copy is there and differs from its baseline.
bool local_copy_changed(const fs::path& dir, const SavedEdit& e);

fs::path edit_path(const fs::path& dir, const RecordId& id);
// The working copy of a record: its named file, a regular file and not a link; else none.
std::optional<fs::path> working_copy(const fs::path& dir, const SavedEdit& e);
// SHA-256 of a file's content read in 64 KiB pieces; none when it cannot be read.
std::optional<Digest> file_sha256(const fs::path& path);

std::string hex_lower(std::string_view bytes);
std::optional<std::string> hex_decode(std::string_view text);
// "<name>.konflikt-YYYYMMDD-HHMMSS" in UTC; a time before 1970 counts as the epoch.
std::string conflict_copy_name(std::string_view name, std::time_t now);

}  // namespace korvane::core::session::edit_store
