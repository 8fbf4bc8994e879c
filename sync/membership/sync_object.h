#pragma once
// The sealed logs and snapshots on the sync target: a clear 64-byte header
// naming the key, vault, writer and sequence, then the padded payload under
// XChaCha20-Poly1305 with the header as associated data.
#include <cstdint>
#include <vector>

#include "sync/membership/keys.h"

namespace korvane::sync::membership {

// Operation counters [start, end) of one peer of the document.
struct Span {
  std::uint64_t peer = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool operator==(const Span&) const = default;
};

enum class ObjectKind : std::uint8_t { log = 1, snapshot = 2 };

inline constexpr std::size_t kObjectHeaderSize = 64;
inline constexpr std::size_t kObjectOverhead = 104;  // header, nonce, tag
inline constexpr std::size_t kMaxSpans = 1000000;
std::size_t padding_unit(ObjectKind kind) noexcept;    // 256 or 4096
std::size_t max_payload(ObjectKind kind) noexcept;     // 4 MiB or 64 MiB

struct ObjectContent {
  std::vector<Span> spans;
  crypto::ByteView body;
  std::int64_t created_at = 0;
  std::uint32_t version = 1;
};

// What the object's name on the target promised.
struct ObjectExpect {
  ObjectKind kind = ObjectKind::log;
  std::uint32_t generation = 0;
  RecordId writer;
  std::uint64_t sequence = 0;
};

// The opened payload; the body is a view into it, and the whole buffer is
// zeroed when the value goes.
struct OpenedObject {
  std::vector<Span> spans;
  std::int64_t created_at = 0;
  std::uint32_t version = 0;
  SecretBytes payload;
  std::size_t body_offset = 0;
  std::size_t body_size = 0;
  crypto::ByteView body() const noexcept { return payload.span().subspan(body_offset, body_size); }
};

VaultResult<crypto::Bytes> seal_object(const SyncKey& key, ObjectKind kind, const RecordId& writer,
                                       std::uint64_t sequence, const ObjectContent& content);
VaultResult<OpenedObject> open_object(const SyncKey& key, const ObjectExpect& expect, crypto::ByteView object);
// A well-formed header that names what the key promised, but another key id
// of the generation: an object sealed by a device on another key, not damage.
bool sealed_with_another_key(const SyncKey& key, const ObjectExpect& expect, crypto::ByteView object);

// The spans that take a document from version `from` to `to` (peer ->
// counter): one per peer whose counter grew, in peer order.
using VersionMap = std::vector<std::pair<std::uint64_t, std::int32_t>>;  // sorted by peer
std::vector<Span> spans_between(const VersionMap& to, const VersionMap& from);

}  // namespace korvane::sync::membership
