// links: korvane_keys
// The openssh-key-v1 reader (unencrypted; encrypted files stop at the
// missing passphrase) and the PEM import: a key that reads writes back to
// a file that reads as the same key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/private_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::keys;
  auto check = [](const PrivateKey& k) {
    if (k.type() == KeyType::dsa) return;
    auto blob = encode_private_key(k);
    if (!blob) std::abort();
    auto again = decode_private_key(*blob);
    if (!again || !(again->public_key == k.public_key) || again->comment != k.comment) std::abort();
  };
  if (auto k = decode_private_key(ByteView(data, size))) check(*k);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto k = import_private_key(text)) check(*k);
  (void)private_key_is_encrypted(text);
  return 0;
}
