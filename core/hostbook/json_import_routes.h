#pragma once
// The routes of a JSON export's hosts and groups read against the open
// vault: the jump hosts they name, by name, and the records whose route
// names a jump host that neither the file nor the vault holds, which the
// import leaves out rather than store a route that leads nowhere.
#include "core/hostbook/json_import.h"
#include "vault/doc/vault_doc.h"

namespace korvane::core::hostbook::json_import {

// On the analysis's hosts and groups as the file has them, before anything
// that refers to hosts is read (tunnels, key checks, passwords): a new host
// or group whose route (its own, or one it inherits from a group of the
// file) cannot be followed is taken out of the analysis; one the vault
// holds keeps its saved route and the file's is not offered. Both are
// listed in `routes_skipped` with the first jump host that is missing; a
// record that routes through one taken out misses it in turn. Fills
// `jump_names` with the names of the jump hosts the remaining records name.
vault::VaultResult<void> leave_out_dangling_routes(const vault::doc::VaultDoc& vd, Analysis& a);

}  // namespace korvane::core::hostbook::json_import
