#pragma once
// The local side of transfers and compares. A local folder path is never
// resolved by the kernel in one step: it is opened from "/" one component at
// a time without following links, and every later step is made relative to
// that open folder. A link anywhere in the path, or as the file itself, fails
// the operation instead of being followed. Everything here blocks: run it on
// the blocking pool.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "sftp/browser/browser_error.h"
#include "sftp/browser/wiped.h"

namespace korvane::sftp::browser {

// The identity of a partial download file as the journal keeps it.
struct PartialIdentity {
  std::uint64_t volume = 0;                 // device of the file system
  std::uint64_t file = 0;                   // inode
  std::optional<std::uint64_t> created_ns;  // birth time, when the file system reports one
  // volume and file equal, and created_ns absent on both sides or equal.
  bool matches(const PartialIdentity& o) const {
    return volume == o.volume && file == o.file && created_ns == o.created_ns;
  }
  bool operator==(const PartialIdentity&) const = default;
};

namespace local {

struct LocalStat {
  bool is_file = false;               // a regular file (a link is reported as itself)
  std::optional<std::uint64_t> size;  // absent when negative
  std::int64_t modified = 0;          // whole seconds
};

// A full local file path split by components into its folder and final name;
// InvalidPath when the last component is not a plain name.
struct FolderAndName {
  std::string folder;
  std::string name;
};
BrowserResult<FolderAndName> split_path(std::string_view path);

// The absolute folder opened component by component from "/", never
// following a link; InvalidPath for a relative path, "..", a missing
// component, a link or a non-folder.
BrowserResult<UniqueFd> open_dir(std::string_view folder);
// A regular file in the folder, opened read-only without following a link.
BrowserResult<UniqueFd> open_file(std::string_view folder, std::string_view name);
// Absent when there is no entry of that name; the final link not followed.
BrowserResult<std::optional<LocalStat>> stat_entry(std::string_view folder, std::string_view name);

// The canonical form of a folder the user chose (links resolved once, at the
// choice); later steps then walk it without following links.
BrowserResult<std::string> canonical_folder(std::string_view folder);

// The partial download file's name beside `target`: the name + ".korvane-part",
// or, where that would pass 255 bytes, the first 232 bytes of the name, "."
// and eight hex digits of the name's hash, then the suffix.
std::string partial_name(std::string_view target);

// The process's file-creation mask (read once).
mode_t creation_mask();

// Up to n bytes of an open file at off (fewer only at the end of the file);
// none on an error.
std::optional<WipedBytes> read_at(int fd, std::uint64_t off, std::size_t n);
// The same into `room`'s memory when it is large enough (a block reused
// read after read, never handed back and taken again).
std::optional<WipedBytes> read_at(int fd, std::uint64_t off, std::size_t n, WipedBytes room);

}  // namespace local

// One open partial download file beside its target. Moved, never shared;
// dropping it unkept removes the partial file (while its name is still this
// file).
class PartialFile {
public:
  static BrowserResult<PartialFile> create(std::string_view folder, std::string_view target, bool replace);
  static BrowserResult<PartialFile> reopen(std::string_view folder, std::string_view target,
                                           const PartialIdentity& expected);
  PartialFile(PartialFile&&) noexcept = default;
  PartialFile& operator=(PartialFile&& o) noexcept;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // Puts the finished file in place: mode (masked with 0755 and the creation
  // mask), modification time, sync, the same-file check, a rename that never
  // replaces what it has not seen, the folder synced (without `sync_folder`
  // the caller syncs it before it counts the file as in place).
  static BrowserResult<void> commit(PartialFile file, std::optional<std::uint32_t> permissions,
                                    std::optional<std::uint32_t> mtime, bool sync_folder = true);

  // Takes what stands at the target now as the entry the commit may
  // replace (an overwrite replaces what appeared meanwhile); InvalidPath when
  // that is not a regular file.
  BrowserResult<void> refresh_expected();
  // The partial name in the folder still names the open file.
  bool same_file() const;
  // Kept: the file survives a drop (the folder is synced first, unless the
  // caller syncs it later).
  BrowserResult<void> keep(bool keep, bool sync_folder = true);
  bool kept() const { return keep_; }

  int fd() const { return file_.get(); }
  const std::string& partial_name() const { return partial_; }

private:
  PartialFile() = default;
  void drop();
  std::optional<struct stat> expected_;
  std::string partial_;
  std::string target_;
  UniqueFd dir_;
  UniqueFd file_;
  bool keep_ = false;
};

namespace transfers {
BrowserResult<PartialIdentity> partial_identity(int fd);
}  // namespace transfers

}  // namespace korvane::sftp::browser
