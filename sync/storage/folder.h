#pragma once
// A directory of the local file system as a storage target: objects are plain
// files below <path>/korvane-vault/v1. A write goes through a temporary file
// that is linked or renamed into place and flushed, so a reader sees the old
// or the new content. Every path is resolved beneath the root one directory
// at a time without following a symbolic link, so a link planted in a shared
// folder cannot lead a read, write or delete outside it.
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "common/unique_fd.h"
#include "sync/storage/backend.h"

namespace korvane::sync::storage {

class FolderBackend final : public StorageBackend {
public:
  // On the calling thread: checks the path, creates the store and probes for
  // hard links (the atomic create-only).
  static StorageResult<std::shared_ptr<FolderBackend>> open_now(const std::filesystem::path& path);
  static asio::awaitable<StorageResult<std::shared_ptr<FolderBackend>>> open(std::filesystem::path path);

  BackendCapabilities capabilities() const override { return {conditional_writes_, true, true}; }
  std::chrono::seconds poll_interval() const override { return std::chrono::seconds(15); }
  const std::filesystem::path& root() const { return root_; }

  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& prefix) override;
  StorageResult<ObjectData> read_now(const std::string& key) override;
  StorageResult<std::string> write_now(const std::string& key, const std::vector<std::uint8_t>& bytes,
                                       const WritePrecondition& precondition) override;
  StorageResult<void> remove_now(const std::string& key) override;

private:
  FolderBackend(std::filesystem::path configured, bool conditional_writes)
      : configured_(std::move(configured)), root_(configured_ / "korvane-vault" / "v1"),
        conditional_writes_(conditional_writes) {}

  StorageResult<UniqueFd> open_root(bool create) const;

  std::filesystem::path configured_;
  std::filesystem::path root_;
  bool conditional_writes_;
};

// The version text of a file: size, mtime in nanoseconds, inode and ctime in
// nanoseconds; none when a time lies before 1970. Size and mtime alone repeat
// on file systems with whole-second times.
std::optional<std::string> folder_version(const struct stat& st);

// errno as the storage's error.
StorageError storage_error_of_errno(int err);

}  // namespace korvane::sync::storage
