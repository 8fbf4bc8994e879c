#pragma once
// Filling and running a saved snippet: the fields the fill dialog starts
// from, the check that the snippet is still the one the user saw, and the
// command text with the values remembered on this device.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "core/hostbook/snippet_text.h"
#include "vault/params/effective.h"
#include "vault/ops/snippets.h"
#include "vault/records/host.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

namespace hosts {
struct Resolved {
  vault::records::Host host;
  vault::params::EffectiveParams effective;  // the host's own saved password included
};
// A missing or deleted host is `VaultError::Invalid` naming "id".
vault::VaultResult<Resolved> resolve(const vault::storage::Storage& s, const RecordId& host_id);
}  // namespace hosts

namespace snippet_values {
// "snippet-values.json" of the vault directory; any failure reads as empty.
SnippetValues load(vault::storage::Storage& s, const std::filesystem::path& dir);
}  // namespace snippet_values

namespace snippets {

struct FillField {
  vault::ops::snippets::SnippetField field;
  // What the dialog starts with: a secret field its declared default only,
  // any other the value remembered for its name, else its default.
  std::optional<std::string> initial;
  bool operator==(const FillField&) const = default;
};
std::vector<FillField> fill_fields(const vault::records::Snippet& s, const std::map<std::string, std::string>& remembered);

// What the user saw before running: the snippet's send flags and its name
// and body. Equal snippets give equal previews; an edit of the name, the
// body or the newline choice changes it.
struct RunPreview {
  std::uint8_t flags = 0;  // bit 0: send a newline, bit 1: asks for values
  SecretString name;
  SecretString body;
};
RunPreview run_preview(const vault::records::Snippet& s);
bool preview_matches(const RunPreview& expected, const vault::records::Snippet& s);

bool uses_host_placeholders(std::string_view body);
Expected<std::string, vault::VaultError> expand_for_host(const vault::records::Snippet& s, const hosts::Resolved& host,
                                                              const std::map<std::string, std::string>& entered);

struct RunRequest {
  std::vector<std::pair<std::string, SecretString>> entered;
  std::filesystem::path dir;  // the vault directory
  std::optional<RunPreview> preview;
  RecordId snippet_id;
  bool verbatim = false;
  std::optional<RecordId> host_id;
};

struct RunAnswer {
  SecretString text;
  bool send_newline = true;
  bool confirm_multiline = true;
};

// None for a snippet that is absent or deleted.
vault::VaultResult<std::optional<std::vector<FillField>>> prepare_fill(vault::storage::Storage& s,
                                                                         const std::filesystem::path& dir,
                                                                         const RecordId& snippet_id);
// Consumes the entered values (they are zeroed whatever the outcome).
vault::VaultResult<RunAnswer> prepare_run(vault::storage::Storage& s, RunRequest request);

// The placeholders of the body that have no value: none entered (an empty
// entry counts as none) and no default. Host placeholders always have one.
std::vector<std::string> missing_values(const vault::records::Snippet& s,
                                        const std::vector<std::pair<std::string, SecretString>>& entered);

// A start-up run: the text to send, or the names still without a value.
struct StartupAnswer {
  std::string name;  // the snippet's, for the report
  std::optional<RunAnswer> ready;
  std::vector<std::string> missing;  // when not ready
};
// As prepare_run, for a run nobody watches: none for a snippet that is absent
// or deleted, and missing values skip the run instead of failing it.
vault::VaultResult<std::optional<StartupAnswer>> prepare_startup_run(vault::storage::Storage& s, RunRequest request);

}  // namespace snippets
}  // namespace korvane::core::hostbook
