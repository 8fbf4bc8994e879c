#pragma once
// Field rules of hosts and connection parameters. Pure: they read one record
// and stop at the first rule that fails, naming its field.
#include <cstdint>
#include "common/result.h"
#include <string>
#include <string_view>

#include "common/component_errors/vault_error.h"
#include "vault/records/host.h"

namespace korvane::vault::records::hosts {

using Check = Expected<void, VaultError>;

// A host name of letter-digit-hyphen labels (one trailing dot allowed), or a
// bare IPv4 / IPv6 address.
bool is_valid_address(std::string_view address);

Check validate_host(const Host& host);
// `self_reference` is set for a host's own parameters: the jump chain may
// then not name `own_id`.
Check validate_params(const ConnectionParams& params, bool self_reference, const RecordId& own_id);

// A fresh host with every setting at its default; not validated.
Host new_host(std::string text, std::int64_t now_ms);

}  // namespace korvane::vault::records::hosts
