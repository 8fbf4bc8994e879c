/*
 * Puts a host name into its salted known_hosts form, making a salt when the caller gives none.
 */
#include "testsupport/keys/hashed_host.h"

#include "common/crypto/base64.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"

namespace korvane::keys {

std::string hashed_host_text(std::string_view host, ByteView salt) {
  std::array<std::uint8_t, 20> fresh{};
  if (salt.empty()) {
    if (!crypto::random_bytes(fresh)) fresh = crypto::sha1(as_bytes(host));  // never without a salt
    // `salt` is only a view, so `fresh` is declared outside this block to outlive it.
    salt = fresh;
  }
  auto h = hash_host_name(salt, host);
  return "|1|" + crypto::base64_encode(salt) + "|" + crypto::base64_encode(h);
}

}  // namespace korvane::keys
