#pragma once
// Keys bound to the TPM: ECDSA P-256 keys created inside it under a storage
// primary key derived afresh for every operation (the same TPM seed gives the
// same primary), kept as key files (key_file.h), signing on request. Every
// operation opens its own context; the primary and the key are flushed on
// every path and each session ends with its last command (flushed when that
// failed), so nothing stays in a TPM without a resource manager. Blocking:
// callers run these off the UI thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/record_id.h"
#include "common/result.h"
#include "common/secret.h"
#include "platform-desktop/tpm/key_file.h"

namespace korvane::tpm {

// TPM2TOOLS_TCTI when set (none when it is not UTF-8), else "device:/dev/tpmrm0".
std::optional<std::string> tcti_from_env();

enum class ProbeStatus : std::uint8_t { ready = 0, absent = 1, permission = 2, owner = 3, unavailable = 4 };
ProbeStatus probe(const std::string& tcti);

// Whether keys can be made and used in the TPM, and why not: the 4-byte
// record the key pages and the start-up read.
enum class TpmReason : std::uint8_t { absent = 0, permission = 1, owner = 2, unavailable = 4, none = 0xFF };
struct TpmAvailability {
  bool available = false;
  std::uint8_t flags = 0;    // no flags are defined: always 0
  std::uint8_t version = 2;  // the record's layout: always 2
  TpmReason reason = TpmReason::unavailable;
  bool operator==(const TpmAvailability&) const = default;
};
TpmAvailability availability_of(ProbeStatus status);
// probe() as that record.
TpmAvailability availability(const std::string& tcti);

// "tpm2:" + the key id's text (read back by keys::parse_hardware_ref).
std::string key_reference(const RecordId& id);

// A new key (with `pin`, 4 to 32 bytes, as its authorization; none: no PIN,
// and the key is left out of the dictionary-attack count), stored under `data_dir`.
Expected<RecordId, HwKeyError> create_key(const std::string& tcti, const std::filesystem::path& data_dir,
                                          const std::optional<SecretString>& pin, ConfirmPolicy policy);

// The 65-byte uncompressed point (0x04 || x || y) of a stored key, after its
// public area is checked against the template.
Expected<Bytes, HwKeyError> public_point(const StoredTpmKey& key);

// The DER ECDSA signature of SHA-256(data). A PIN must be given exactly when
// the key has one.
Expected<Bytes, HwKeyError> sign(const std::string& tcti, const StoredTpmKey& key, ByteView data,
                                 const std::optional<SecretString>& pin);

}  // namespace korvane::tpm
