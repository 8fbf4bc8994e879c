#pragma once
// The plaintext inside every sealed device-local file: the file's own name
// beside its content, so a sealed body moved under another name is refused.
// ("edits.json" and the join marker are plain files and carry no body.)
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vault/records/value.h"

namespace korvane::vault::records {

// Largest content the device-local store writes (16 MiB less 1 KiB).
inline constexpr std::size_t kMaxLocalFileContent = 16776192;

struct Blob {
  std::string name;
  Bytes data;

  bool operator==(const Blob&) const = default;

  // {"name":<name>,"data":[<byte>,...]}, compact.
  static std::string serialize(std::string_view name, std::span<const std::uint8_t> content);
  // Streams "data" straight into the byte vector; no tree is built for it.
  static Read<Blob> deserialize(std::string_view body);
};

}  // namespace korvane::vault::records
