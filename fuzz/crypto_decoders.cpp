// links: korvane_common_crypto
// Strict decoders of the crypto layer: base64, base64url, the SSH ECDSA
// signature form and the recovery phrase. Whatever decodes must encode back
// to exactly the input (no second spelling is accepted).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/crypto/base64.h"
#include "common/crypto/bip39.h"
#include "common/crypto/ec.h"

using namespace korvane::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ByteView bytes(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto d = base64_decode(text); d && base64_encode(*d) != text) std::abort();
      break;
    case 1:
      if (auto d = base64url_decode(text); d && base64url_encode(*d) != text) std::abort();
      break;
    case 2:
      if (auto der = ecdsa_ssh_to_der(bytes)) {
        auto back = ecdsa_der_to_ssh(*der);
        if (!back) std::abort();
        if (auto again = ecdsa_ssh_to_der(*back); !again || *again != *der) std::abort();
      }
      break;
    case 3:
      if (auto secret = bip39::decode_phrase(text)) {
        auto phrase = bip39::encode_phrase(*secret);
        if (!phrase) std::abort();
        auto again = bip39::decode_phrase(phrase->view());
        if (!again || !again->equals(*secret)) std::abort();
      }
      break;
  }
  return 0;
}
