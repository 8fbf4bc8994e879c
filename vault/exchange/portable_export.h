#pragma once
// The vault written as the portable export file "korvane-export.json": the
// per-kind forms the file carries, and, when the user asks for them, the
// secrets opened from the vault and written in the clear.
#include <cstdint>
#include <map>

#include "common/secret.h"
#include "vault/doc/snapshot.h"
#include "vault/ops/json_export.h"
#include "vault/storage/storage.h"

namespace korvane::vault::exchange {

inline constexpr std::string_view kFileName = "korvane-export.json";
inline constexpr std::string_view kReportName = "korvane-export-report.json";

enum class Secrets : std::uint8_t { omitted, included };

// The stored record of a container in the form the file carries, and the
// members it could not carry (none and "*" for a record left out).
doc::ExportNormaliser normaliser();
// Hosts and groups through their record types with unset parameters left
// out; the settings' confirmation policy in its file form.
ops::json_export::RecordForms record_forms();

// A stored confirmation policy ("every_use", {"timed": {"seconds": n}}) in
// its file form ("every_use", {"type": "timed", "seconds": n}); anything
// else is left as it is.
void write_confirm_policy(doc::Json& policy);

// A key row of the file back in the stored form its record type reads:
// the Base64 public key as bytes, the file's confirmation policy as the
// stored one. None when either does not convert.
std::optional<doc::Json> stored_key_form(const doc::Json& row);

// A software key's private key as its OpenSSH text, by key id.
using PrivateKeyTexts = std::map<RecordId, SecretString>;

// The whole file, two-space indented. With secrets included the private
// keys (OpenSSH text), key handles (Base64) and every host's saved password
// (in its params) are in the text, so it comes back in a zeroing buffer.
// With `private_key_texts` each software key's text is taken from there (a
// key missing from it refuses the file), else the stored key is armoured.
VaultResult<SecretString> write(const storage::Storage& s, std::int64_t exported_at, Secrets secrets,
                                const PrivateKeyTexts* private_key_texts = nullptr);

// The current time as the file writes it: milliseconds since the epoch, 0
// before it.
std::int64_t now_ms();

}  // namespace korvane::vault::exchange
