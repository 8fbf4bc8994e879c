#pragma once
// Writing an export into a folder the user chose: "korvane-export" appears
// there complete or not at all, and never replaces an earlier export. The
// files are written into a private working folder beside it, then the folder
// is renamed into place without replacing anything.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "common/coded_error.h"
#include "common/secret.h"

namespace korvane::core::hostbook::export_folder {

inline constexpr const char* kFolderName = "korvane-export";
inline constexpr const char* kWorkPrefix = ".korvane-export-";

// Relative name -> bytes, written in ascending byte order of the names; a
// name under the keys folder is "keys/<name>". Every buffer is zeroed once
// written or dropped.
using ExportFiles = std::map<std::string, SecretBytes>;

// Whether `name` may be written: one plain name, or "keys/" and one plain
// name; never empty, never holding "..", another "/" or a NUL.
bool name_allowed(const std::string& name);

// The final folder, or the system error of the step that failed. The keys
// folder and the working folder are 0700 (the keys may be unencrypted),
// every file 0600 and new. Any failure before the rename removes the
// working folder; a failure flushing the chosen folder afterwards is
// reported though the export is in place. `files` is emptied either way.
std::expected<std::filesystem::path, std::error_code> write_folder(const std::filesystem::path& chosen,
                                                                   ExportFiles& files, bool keys_folder);

// The error as the user is told it: an existing export "core.already_exists",
// a full disk "core.storage_full", a refused place "core.permission_denied",
// a refused name "core.invalid_input", anything else "core.local_io".
CodedError to_coded(const std::error_code& e);

}  // namespace korvane::core::hostbook::export_folder
