#pragma once
// Readers of vault texts with the vault error each failure is reported as,
// and the workspace file. The reader's own text never leaves here.
#include "common/result.h"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/records/blob.h"
#include "vault/records/device_keys.h"
#include "vault/records/public_key_row.h"
#include "vault/records/workspace.h"

namespace korvane::vault::records {

// The device-local file store's read, as the workspace needs it: the
// file's content, nothing when it does not exist, or the store's error.
// (A stand-in interface until the store lands.)
class LocalFileReader {
public:
  virtual ~LocalFileReader() = default;
  virtual Expected<std::optional<Bytes>, VaultError> read(std::string_view name) = 0;
};

// The body to seal for a device-local file; content beyond
// kMaxLocalFileContent is "vault input exceeds its size limit".
Expected<std::string, VaultError> local_file_body(std::string_view name, std::span<const std::uint8_t> content);

// A sealed body's content, when it reads and names `expected_name` byte for
// byte; otherwise "the stored vault document is invalid".
Expected<Bytes, VaultError> open_blob(std::string_view body, std::string_view expected_name);

// Device key file plaintext; failures: "the stored vault document is invalid".
Expected<DeviceKeys, VaultError> read_device_keys(std::string_view text);

// A key row of the JSON import; failures: "invalid json_import".
Expected<PublicKeyRow, VaultError> read_key_row(std::string_view text);

namespace workspace {

// The workspace text, or "invalid workspace" (nothing is produced).
Expected<std::string, VaultError> to_json(const std::vector<WorkspaceWindow>& windows);

// "vault schema <n> requires a newer reader" for a newer schema; every other
// failure "the stored vault document is invalid".
Expected<std::vector<WorkspaceWindow>, VaultError> read_workspace_text(std::string_view text);

// Reads "workspace.json" from the store; a missing file is an empty workspace
// and a store failure is passed on unchanged.
Expected<std::vector<WorkspaceWindow>, VaultError> load_workspace_file(LocalFileReader& store);

}  // namespace workspace
}  // namespace korvane::vault::records
