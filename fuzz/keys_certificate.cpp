// links: korvane_keys
// The certificate reader: a blob that decodes encodes back to the same
// bytes, and verifying it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::keys;
  ByteView blob(data, size);
  if (auto c = decode_certificate(blob)) {
    if (encode_certificate(*c) != Bytes(blob.begin(), blob.end())) std::abort();
    (void)verify_certificate(*c);
    (void)check_certificate(*c, CertType::user, 1700000000);
    (void)c->critical_option_text("force-command");
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto c = parse_certificate(text)) (void)decode_certificate_for(text, c->key);
  return 0;
}
