/*
 * Turns the outcome of the record parsers and the workspace codec into vault errors, dropping the
 * parsers' own reasons. Workspace data goes out through validate and write_text, and comes in from
 * the store through read_text.
 */
#include "vault/records/text_records.h"

namespace korvane::vault::records {
namespace {

std::unexpected<VaultError> document_invalid() {
  return std::unexpected(VaultError::of(VaultError::Kind::document_invalid));
}

// The view borrows the bytes, so they must outlive its use.
std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

Expected<std::string, VaultError> local_file_body(std::string_view name, std::span<const std::uint8_t> content) {
  // The limit applies to the raw content, before the name and the encoding add to it.
  if (content.size() > kMaxLocalFileContent) return std::unexpected(VaultError::of(VaultError::Kind::input_too_large));
  return Blob::serialize(name, content);
}

Expected<Bytes, VaultError> open_blob(std::string_view body, std::string_view expected_name) {
  auto blob = Blob::deserialize(body);
  // A readable body with another name gets the same error as an unreadable one, so one file's
  // content is not returned for another.
  if (!blob || blob->name != expected_name) return document_invalid();
  return std::move(blob->data);
}

Expected<DeviceKeys, VaultError> read_device_keys(std::string_view text) {
  auto keys = DeviceKeys::deserialize(text);
  if (!keys) return document_invalid();
  return std::move(*keys);
}

Expected<PublicKeyRow, VaultError> read_key_row(std::string_view text) {
  auto row = PublicKeyRow::deserialize(text);
  if (!row) return std::unexpected(VaultError::invalid("json_import"));
  return std::move(*row);
}

namespace workspace {

Expected<std::string, VaultError> to_json(const std::vector<WorkspaceWindow>& windows) {
  // write_text does not check the rules itself, so this call keeps out workspaces that read_text
  // would refuse.
  if (!validate(windows)) return std::unexpected(VaultError::invalid("workspace"));
  auto text = write_text(windows);
  // An empty text means a text field was not UTF-8 and cannot be written.
  if (text.empty()) return std::unexpected(VaultError::invalid("workspace"));
  return text;
}

Expected<std::vector<WorkspaceWindow>, VaultError> read_workspace_text(std::string_view text) {
  auto r = read_text(text);
  switch (r.status) {
    case TextRead::Status::ok: return std::move(r.windows);
    case TextRead::Status::newer_schema: return std::unexpected(VaultError::schema_too_new(r.schema));
    default: return document_invalid();
  }
}

Expected<std::vector<WorkspaceWindow>, VaultError> load_workspace_file(LocalFileReader& store) {
  auto content = TRY(store.read("workspace.json"));
  // Only an absent file means an empty workspace; a file that exists with no bytes goes on to the
  // parser and is refused.
  if (!content) return std::vector<WorkspaceWindow>{};
  return read_workspace_text(as_text(*content));
}

}  // namespace workspace
}  // namespace korvane::vault::records
