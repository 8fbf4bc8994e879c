#pragma once
// The files of TPM-bound keys: "hwkeys/{id}.tpm" under the data folder,
// holding the key's TPM public area, its TPM-wrapped private blob, whether
// it has a PIN and how often a use is confirmed. The blob is usable only in
// this TPM, so the files stay on this computer. Every step goes through one
// descriptor of the folder opened without following links: its mode and
// owner are checked there, and the file is made, renamed and flushed in it.
#include <cstdint>
#include <filesystem>

#include "common/bytes.h"
#include "common/record_id.h"
#include "common/result.h"

namespace korvane::tpm {

// The stored kinds of failure (the TPM's own are added by the signer).
enum class HwKeyError : std::uint8_t {
  absent = 1,
  permission = 2,
  owner = 3,
  unavailable = 4,
  invalid = 5,
  auth_failed = 6,
  locked_out = 7,
  storage = 9,
  tpm_failed = 10,
  // The key can never sign again: its file is gone, or the TPM that wrapped
  // it was cleared (its parent no longer opens it).
  gone = 11,
};

struct ConfirmPolicy {
  std::uint8_t code = 0;      // 0 every use, 1 timed, 2 device unlock
  std::uint32_t seconds = 0;  // timed: 30..3600
  bool operator==(const ConfirmPolicy&) const = default;
};

struct StoredTpmKey {
  Bytes public_area;  // a marshalled TPM2B_PUBLIC (its own 2-byte size first)
  Bytes private_blob;  // the TPM2B_PRIVATE contents, at least one byte
  bool has_pin = false;
  ConfirmPolicy policy;
};

inline constexpr std::size_t kMaxKeyFile = 131088;

// The folder's path under the data folder.
std::filesystem::path key_folder(const std::filesystem::path& data_dir);

Expected<RecordId, HwKeyError> write_key(const std::filesystem::path& data_dir, const StoredTpmKey& key);
Expected<StoredTpmKey, HwKeyError> read_key(const std::filesystem::path& data_dir, const RecordId& id);
// A file already gone is a success.
Expected<void, HwKeyError> delete_key(const std::filesystem::path& data_dir, const RecordId& id);

// The file's bytes, and back (a public area that does not marshal back to
// the same bytes is refused).
Expected<Bytes, HwKeyError> encode_key(const StoredTpmKey& key);
Expected<StoredTpmKey, HwKeyError> decode_key(ByteView bytes);

}  // namespace korvane::tpm
