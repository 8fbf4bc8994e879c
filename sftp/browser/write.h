#pragma once
// The write side. An upload writes into a hidden temporary beside its target
// (or, where that cannot keep the target's owner, into the target itself),
// checks the free space first, and puts the temporary in place by a rename
// only after checking that neither the target nor the temporary changed.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/async/watch.h"
#include "common/cancel.h"
#include "common/unique_fd.h"
#include "sftp/browser/browser.h"

namespace korvane::sftp::browser {

using TransferId = std::array<std::uint8_t, 16>;

// A watched pause flag shared with the owner of a transfer; the owner may
// close it (then a paused transfer fails instead of waiting for ever).
class PauseSignal {
public:
  void set(bool paused) { cell_.set(paused); }
  bool paused() const { return cell_.get().value; }
  void close() {
    closed_ = true;
    cell_.set(cell_.get().value);  // wakes the waiters
  }
  bool closed() const { return closed_; }
  async::Watch<bool>& cell() { return cell_; }

private:
  async::Watch<bool> cell_{false};
  std::atomic<bool> closed_{false};
};

struct SourceTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  bool operator==(const SourceTime&) const = default;
};

struct UploadEvent {
  enum class Kind : std::uint8_t { Source, Checkpoint, Paused, Resumed, Finalizing };
  Kind kind = Kind::Checkpoint;
  std::optional<RemotePath> temporary;  // Source: absent when written in place
  RemotePath target;                    // Source
  SourceTime source_mtime;              // Source
  std::uint64_t size = 0;               // Source, Finalizing
  std::uint64_t offset = 0;             // Checkpoint, Paused, Resumed
};

class UploadRecorder {
public:
  virtual ~UploadRecorder() = default;
  // Checkpoint when it cannot be stored; at Finalizing, Cancelled when the
  // job was cancelled first (the commit point).
  virtual asio::awaitable<BrowserResult<void>> record(const UploadEvent& e) = 0;
};

struct PreparedUpload;

struct UploadRequest {
  std::uint64_t size = 0;
  UniqueFd source;  // open for reading, at its start
  std::string source_path;
  SourceTime source_mtime;
  std::optional<std::uint32_t> permissions;  // for a new file
  std::optional<std::uint32_t> mtime;        // the remote modification time to set
  bool overwrite = false;
  bool skip_space_check = false;
  // The first trip asked ahead by the caller (write::prepare): no look of
  // its own at the target, its temporary perhaps made already.
  std::shared_ptr<PreparedUpload> prepared;
  TransferId transfer_id{};
  std::optional<Cancel> cancel;
  std::shared_ptr<PauseSignal> pause;
  UploadRecorder* recorder = nullptr;
  bool recheck_source = true;
  // A link at the target is followed only for one file the user aimed at
  // itself; in a folder upload a link there is refused like any non-file.
  bool follow_target_link = false;
  // An earlier run of the same transfer left its temporary with this many
  // durable bytes: it is reopened, its tail checked, and writing goes on.
  std::optional<std::uint64_t> resume_offset;
  // The server asked to put the file's bytes on its disk before the rename
  // (where it offers that). A new file of a folder job goes without: the
  // flush costs the server a disk commit per file, as `sftp -r` never asks.
  bool flush = true;
  // The caller made the target's folder for this upload: nothing is looked
  // for at the target before the temporary is made (the rename still refuses
  // a name someone took meanwhile).
  bool known_absent = false;
};

// The remote file an upload writes into. Dropped unfinished, it cleans up in
// the background: the handle is closed, and a temporary it created is
// removed while its path still names the file that was written.
class RemoteFile {
public:
  RemoteFile(asio::any_io_executor ex, std::shared_ptr<proto::Client> session, std::string handle,
             std::optional<RemotePath> temporary)
      : ex_(std::move(ex)), session_(std::move(session)), handle_(std::move(handle)), temporary_(std::move(temporary)) {}
  RemoteFile(RemoteFile&& o) noexcept
      : ex_(o.ex_),
        session_(o.session_),
        handle_(std::exchange(o.handle_, std::nullopt)),
        temporary_(std::exchange(o.temporary_, std::nullopt)) {}
  RemoteFile& operator=(RemoteFile&&) = delete;
  ~RemoteFile();

  BrowserResult<std::string> copy_handle() const;
  const std::optional<std::string>& handle() const { return handle_; }
  const std::optional<RemotePath>& temporary() const { return temporary_; }
  // Gives up the temporary: from now on dropping it removes nothing.
  std::optional<RemotePath> release_temporary() { return std::exchange(temporary_, std::nullopt); }
  std::optional<std::string> take_handle() { return std::exchange(handle_, std::nullopt); }
  const std::shared_ptr<proto::Client>& session() const { return session_; }

private:
  asio::any_io_executor ex_;
  std::shared_ptr<proto::Client> session_;
  std::optional<std::string> handle_;
  std::optional<RemotePath> temporary_;
};

// What an upload asks before its data, in one trip: what is at the target,
// the free space beside it, and its temporary made on the guess that the
// upload goes on (a caller that stops there discards it).
struct PreparedUpload {
  std::optional<Attrs> target;                                       // none: nothing there
  std::optional<BrowserResult<std::optional<std::uint64_t>>> space;  // none: not asked
  std::optional<proto::ClientResult<RemoteFile>> temporary;          // none: not made
};

namespace write {

inline constexpr std::uint64_t kSpaceMargin = 1024 * 1024;

// The data of one WRITE with a handle of `handle_size` bytes: packets up to
// 128 KiB where the server names its write limit, else 32 KiB; within the
// server's packet and write limits. Protocol when nothing fits.
BrowserResult<std::uint64_t> chunk_len(const Browser& b, std::size_t handle_size);

// The temporary an upload of `target` writes to (what the journal rebuilds).
BrowserResult<RemotePath> temp_name(const RemotePath& target, const TransferId& id);
// uid, gid, permissions, size and mtime each absent on both sides or equal.
bool same_attributes(const Attrs& a, const Attrs& b);
// The comparison of verify_unchanged on attributes already fetched: still a
// regular file with the written one's permissions, size, owner and time.
bool unchanged(const Attrs& now, const Attrs& expected);

// Opens for writing (READ too with `read_back`); with `create_new` a new
// file only, which becomes the record's temporary. The open runs in a task of
// its own, so an open that was sent always completes. The client's error as it is.
asio::awaitable<proto::ClientResult<RemoteFile>> open_remote(std::shared_ptr<proto::Client> session,
                                                             const RemotePath& path, bool create_new, bool read_back,
                                                             const Attrs& attrs);
asio::awaitable<BrowserResult<void>> close_remote(RemoteFile& file);
// Bytes free to the user on the file system of `path`; none without statvfs@openssh.com.
asio::awaitable<BrowserResult<std::optional<std::uint64_t>>> available_space(const Browser& b, const RemotePath& path);
// The path is still a regular file with exactly these attributes (links not followed).
asio::awaitable<BrowserResult<void>> verify_unchanged(std::shared_ptr<proto::Client> session, const RemotePath& path,
                                                      const Attrs& expected);
asio::awaitable<BrowserResult<void>> remove_if_unchanged(std::shared_ptr<proto::Client> session,
                                                         const RemotePath& path, const Attrs& expected);
// Closes the file and removes its temporary while that is still the written file.
asio::awaitable<BrowserResult<void>> discard(RemoteFile& file);
// The look at `target` (links not followed), with `space` its folder's free
// space, and the temporary of transfer `id` made (for reading back too with
// `read_back`), all sent at once. The look's failure (other than nothing
// there) fails it all.
asio::awaitable<BrowserResult<std::shared_ptr<PreparedUpload>>> prepare(std::shared_ptr<Browser> b,
                                                                        const RemotePath& target, const TransferId& id,
                                                                        bool space, bool read_back);
// A prepared temporary nobody will write: discarded (nothing when none was made).
asio::awaitable<void> drop_prepared(std::shared_ptr<PreparedUpload> p);

// One local file to one remote path; the final path on success.
asio::awaitable<BrowserResult<RemotePath>> upload_file(std::shared_ptr<Browser> b, RemotePath target,
                                                       UploadRequest request);
// An existing temporary of an earlier run, opened again for writing and
// reading back; it stays ours (its drop or discard removes it).
asio::awaitable<proto::ClientResult<RemoteFile>> reopen_temporary(std::shared_ptr<proto::Client> session,
                                                                  const RemotePath& path);

}  // namespace write
}  // namespace korvane::sftp::browser
