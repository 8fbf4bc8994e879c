#pragma once
// Preparing the import of known-host records: what is new, what differs
// field by field, and which revoked records stay as they are.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/import/elements.h"
#include "vault/doc/field_change.h"
#include "vault/records/known_record.h"

namespace korvane::vault::known_hosts {

struct KnownHostImport {
  std::vector<std::pair<records::KnownRecord, std::optional<records::KnownRecord>>> pairs;  // file order
  std::vector<records::KnownRecord> kept_revocations;
  std::vector<doc::FieldChange> changes;
  import::IdSet skip_ids;
};

// Reads only, over the file's elements, each dropped once it is taken.
// Every failure ends the step without a partial result.
VaultResult<KnownHostImport> import_known_host_elements(const doc::VaultDoc& vd, std::vector<doc::Json> elements,
                                                        import::IdSet skip_ids);

// The portable form of a known-host record: its record form with the key
// bytes as Base64 text.
doc::Json known_host_form(const records::KnownRecord& r);
// Reads the portable form (the key as Base64 text or as a byte list).
std::optional<records::KnownRecord> read_known_host(const doc::Json& form);
// A stored record's value in the portable form, through the reader: a marker
// stored in its object form ({"revoked": null}) leaves as its text, so the
// record reads the same wherever it travels. None for a record that does not read.
std::optional<doc::Json> portable_known_host(const doc::Json& stored);

}  // namespace korvane::vault::known_hosts
