#pragma once
// One interface for every storage target: a flat store of objects named by
// keys, each with an opaque version text that changes with its content.
// The blocking work of a back end runs on the core runtime's blocking pool;
// the awaitable operations copy their arguments into that job.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/component_errors/sync_error.h"
#include "common/result.h"

namespace korvane::sync::storage {

template <class T>
using StorageResult = Expected<T, StorageError>;

// 64 MiB plus room for an object's sealing overhead.
inline constexpr std::size_t max_object_size = 67'108'968;

struct ObjectInfo {
  std::string key;
  std::optional<std::string> version;
  std::uint64_t size = 0;
  bool operator==(const ObjectInfo&) const = default;
};

struct ObjectData {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> version;
};

struct CreateOnly {};
struct Overwrite {};
struct IfVersion { std::string version; };
using WritePrecondition = std::variant<CreateOnly, Overwrite, IfVersion>;

struct ConflictVersion {
  std::string id;
  std::vector<std::uint8_t> content;
};

struct BackendCapabilities {
  bool conditional_writes = false;
  bool local_store = false;
  bool versions_in_listing = true;
};

// 1 to 200 bytes of [a-z0-9._/-], "/"-separated segments none of "", ".", "..".
StorageResult<void> validate_object_key(std::string_view key);
// The prefix of a listing: empty, or a key with at most one trailing "/".
StorageResult<void> validate_prefix(std::string_view prefix);

class StorageBackend : public std::enable_shared_from_this<StorageBackend> {
public:
  virtual ~StorageBackend() = default;

  virtual BackendCapabilities capabilities() const = 0;
  virtual std::chrono::seconds poll_interval() const = 0;

  asio::awaitable<StorageResult<std::vector<ObjectInfo>>> list(std::string prefix);
  asio::awaitable<StorageResult<ObjectData>> read(std::string key);
  asio::awaitable<StorageResult<std::string>> write(std::string key, std::vector<std::uint8_t> bytes,
                                                    WritePrecondition precondition);
  asio::awaitable<StorageResult<void>> remove(std::string key);
  // Neither back end keeps conflicting copies: nothing to choose among.
  virtual asio::awaitable<StorageResult<std::vector<ConflictVersion>>> conflict_versions(std::string key);
  virtual asio::awaitable<StorageResult<void>> resolve_conflict(std::string key, std::optional<std::string> chosen);

  // Ends the request in flight as soon as the transport can (a run was
  // cancelled or ran out of time); local file work just finishes.
  virtual void interrupt(bool on) {}

  // The same work without leaving the calling thread (tests, the blocking pool).
  virtual StorageResult<std::vector<ObjectInfo>> list_now(const std::string& prefix) = 0;
  virtual StorageResult<ObjectData> read_now(const std::string& key) = 0;
  virtual StorageResult<std::string> write_now(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                               const WritePrecondition& precondition) = 0;
  virtual StorageResult<void> remove_now(const std::string& key) = 0;
};

}  // namespace korvane::sync::storage
