#pragma once
// Opening local files safely, and small lookups in the data directory.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "common/unique_fd.h"

namespace korvane {

// Reads a whole regular file of at most `max_bytes` bytes that the user
// chose. The open does not block (a FIFO in its place is refused, not
// waited on); at most one byte over the limit is read, so a file that grows
// after the open is refused too. "core.not_found" and
// "core.permission_denied" as the open gives them; "core.invalid_input" for
// a file that is not regular or is too large; "core.internal" otherwise.
Result<std::string> read_chosen_file(const std::filesystem::path& path, std::size_t max_bytes);

// HOME, else USERPROFILE, when set, valid UTF-8 and absolute.
std::optional<std::filesystem::path> home_dir();
using EnvLookup = std::function<const char*(const char*)>;
std::optional<std::filesystem::path> home_dir_from(const EnvLookup& getenv_fn);

namespace vault_dir {
// Settles an unfinished device join in the vault folder before it is read.
using SettleJoin = std::function<Result<void>(const std::filesystem::path& vault_folder)>;
// The one vault folder under data_dir/"vault": its identifier, nothing when there is
// none, "core.invalid_input" when the folder holds more than one or a non-directory.
Result<std::optional<RecordId>> locate(const std::filesystem::path& data_dir, const SettleJoin& settle = {});
}  // namespace vault_dir

namespace transfer_journal {
// base/"transfers"/"<id>.jsonl", opened read-write and locked; create: a new file.
Result<UniqueFd> open_file(const std::filesystem::path& base, const RecordId& id, bool create);
}  // namespace transfer_journal

}  // namespace korvane
