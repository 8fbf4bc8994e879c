#pragma once
// Where a vault syncs to, as the device-local sync state keeps it: a shared
// folder, a WebDAV server, or the platform's cloud drive (no provider on
// Linux; its records are kept as they are). The WebDAV password is not here.
#include <filesystem>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "sync/storage/webdav.h"

namespace korvane::sync::storage {

struct FolderTarget {
  std::string path;
  bool operator==(const FolderTarget&) const = default;
};
struct ICloudTarget {
  bool operator==(const ICloudTarget&) const = default;
};
using TargetConfig = std::variant<FolderTarget, WebDavTarget, ICloudTarget>;

// {"type": "folder" | "web_dav" | "i_cloud", ...fields in order}; absent
// optional fields are written as null and read as absent when null or missing,
// as is a missing "allow_http" (false).
nlohmann::ordered_json target_to_json(const TargetConfig& t);
Expected<TargetConfig, StorageError> target_from_json(const nlohmann::ordered_json& j);

}  // namespace korvane::sync::storage
