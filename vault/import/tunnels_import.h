#pragma once
// Preparing a tunnel import and applying what the user accepted of it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vault/doc/vault_doc.h"
#include "vault/import/elements.h"
#include "vault/doc/field_change.h"
#include "vault/records/host.h"

namespace korvane::vault::import {

// The live tunnel's record form; none when there is no live tunnel of that id.
VaultResult<std::optional<doc::Json>> read_tunnel_ref(const doc::VaultDoc& vd, const RecordId& id);


struct TunnelImport {
  // The incoming tunnel and the stored form it met, in file order.
  std::vector<std::pair<records::Tunnel, std::optional<doc::Json>>> pairs;
  std::vector<doc::FieldChange> changes;
  std::vector<std::pair<RecordId, std::string>> skipped;  // id and name
};

struct TunnelChoices {
  IdSet hosts_known;       // taken as present without a look-up
  IdSet hosts_left_out;    // their tunnels are skipped
  IdSet tunnels_left_out;
};

// Reads only; each element is dropped once it is taken. A new tunnel that
// starts with the application is prepared as started by hand, with a change
// the user must accept to bring it back.
VaultResult<TunnelImport> import_tunnels(const doc::VaultDoc& vd, std::vector<doc::Json> elements,
                                         const TunnelChoices& choices);

// Writes the prepared tunnels with their accepted changes, inside a change
// step. Any tunnel that changed since the preparation, or whose host is gone,
// fails with "host import preview is stale" before it is written.
VaultResult<void> apply_tunnels(TunnelImport prepared, doc::VaultDoc& vd, std::int64_t now);

}  // namespace korvane::vault::import
