#pragma once
// Hashed known_hosts names for tests: the program matches them and never
// writes one.
#include <string>
#include <string_view>

#include "keys/known_hosts.h"

namespace korvane::keys {

// "|1|" base64(salt) "|" base64(hash); a fresh 20-byte salt when none is given.
std::string hashed_host_text(std::string_view host, ByteView salt = {});

}  // namespace korvane::keys
