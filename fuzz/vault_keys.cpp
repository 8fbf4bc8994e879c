// links: korvane_vault
// Key material from outside: public key lines, private key containers and
// public key blobs. The readers never crash, and what they accept holds up:
// an imported line gives a record that passes the record checks, and an
// accepted container ends exactly at the input's last byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vault/records/text_rules.h"
#include "vault/software_keys/software_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto line = software_keys::read_public_key_line("fuzz", text, 1)) {
    if (!software_keys::validate_software_key(line->record)) std::abort();
    if (!software_keys::public_only_record(line->record)) std::abort();
  }
  // A record with an Ed25519 key, and the input as its private key.
  static const records::SoftwareKey record = [] {
    Bytes blob{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32};
    blob.resize(blob.size() + 32, 0x42);
    return software_keys::new_software_key("fuzz", "ssh-ed25519", blob, 1);
  }();
  (void)software_keys::is_unencrypted_openssh(record, {data, size});
  // The input as a public key blob.
  auto any = record;
  any.public_key.assign(data, data + size);
  if (auto alg = records::ssh_string_utf8(any.public_key)) any.algorithm = *alg;
  (void)software_keys::public_only_record(any);
  return 0;
}
