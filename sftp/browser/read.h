#pragma once
// The read side: ranges of a remote file, the tail check before a resume, the
// local target of a download, and the download itself (a resumable copy into
// a partial file, committed only when every byte is durable and the source
// did not change).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "common/cancel.h"
#include "sftp/browser/browser.h"
#include "sftp/browser/conflict.h"
#include "sftp/browser/local.h"
#include "sftp/browser/wiped.h"

namespace korvane::sftp::browser {

inline constexpr std::uint64_t kTailCompare = 65536;
inline constexpr std::uint64_t kCheckpointBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kWriteBuffer = 1024 * 1024;
// Bytes of reads one transfer keeps in flight: half the SFTP channel's
// window, so it never drains while the server waits.
inline constexpr std::uint64_t kBytesInFlight = 4 * 1024 * 1024;
// Bytes of writes in flight: sshd's usual 2 MiB window and a quarter more,
// so the writes that its next adjust lets out are ready. Writes past the
// window only wait in our memory.
inline constexpr std::uint64_t kWriteBytesInFlight = 5 * 512 * 1024;

// Requests of `chunk` bytes one transfer keeps in flight: `bytes` of them,
// at least one, at most the browser's depth.
inline std::size_t transfer_depth(const Browser& b, std::uint64_t chunk, std::uint64_t bytes = kBytesInFlight) {
  const std::uint64_t n = chunk ? bytes / chunk : 1;
  return std::size_t(std::clamp<std::uint64_t>(n, 1, b.depth()));
}

struct Chunk {
  std::uint64_t offset = 0;
  WipedBytes bytes;
};

// What the job learns of a download; it answers whether the download must stop.
struct DownloadEvent {
  enum class Kind : std::uint8_t { Source, Checkpoint, Finalizing };
  Kind kind = Kind::Checkpoint;
  std::optional<std::uint32_t> mtime;  // Source
  std::uint64_t size = 0;              // Source, Finalizing
  std::uint64_t offset = 0;            // Source: the resume point; Checkpoint: bytes on disk
  bool resumed = false;                // Source: a checkpoint other than 0 was held before
};

class DownloadRecorder {
public:
  virtual ~DownloadRecorder() = default;
  // True: stop now (the event could not be stored, the job pauses or is
  // cancelled, or at Finalizing the commit latch was taken already).
  virtual asio::awaitable<bool> record(const DownloadEvent& e) = 0;
};

struct SavedSource {
  bool time_known = false;
  std::uint64_t size = 0;
  std::uint32_t mtime = 0;
};

// One file of a download job, lent to download_file for one call.
struct DownloadSlot {
  SavedSource saved;
  std::optional<PartialFile> partial;  // taken out at the commit
  RemotePath remote;
  std::string local_path;
  std::uint64_t checkpoint = 0;  // bytes at the start of the partial file that are on disk and verified
  // False: the commit leaves the folder's sync to the caller (a job that
  // syncs each folder once for many files, before it counts them done).
  bool sync_folder = true;
};

namespace read {

// The read chunk of a browser: 32768 without limits, else min(max read, 262144)
// (32768 without a max read), at most max packet - 13. 0 means unusable.
std::uint64_t chunk_len(const Browser& b);

// Exactly `count` bytes at `offset` (short replies are followed up); a file
// that ends first is SourceChanged.
asio::awaitable<BrowserResult<Chunk>> read_range(std::shared_ptr<proto::Client> session, std::string handle,
                                                 std::uint64_t offset, std::uint32_t count);
// Compares the (at most 64 KiB) before `end` on both sides: `end` when equal, 0 when not.
asio::awaitable<BrowserResult<std::uint64_t>> verify_tail(const Browser& b, std::string_view handle, int local_fd,
                                                          std::uint64_t end);
// The local target against the remote facts, as the upload's conflict check
// does it for a remote target (links not followed): none for no entry.
asio::awaitable<BrowserResult<std::optional<ConflictKind>>> check_local_target(
    std::string local_folder, std::string name, std::optional<std::uint64_t> remote_size,
    std::optional<std::int64_t> remote_mtime);

// Copies [start, size) into `local_fd` with a window of concurrent reads, durable
// at checkpoints (4 MiB, 2 s, the end), which it reports. `stop` fires to
// pause or stop: the loop then ends at a durable checkpoint. True: stopped.
asio::awaitable<BrowserResult<bool>> download_chunks(const Browser& b, std::string handle, int local_fd,
                                                     std::uint64_t start, std::uint64_t size,
                                                     std::uint64_t& checkpoint, DownloadRecorder& recorder,
                                                     Cancel stop);
// The offset to continue from (0: start over).
asio::awaitable<BrowserResult<std::uint64_t>> resume_point(std::uint64_t size, std::optional<std::uint32_t> mtime,
                                                           const DownloadSlot& slot, const Browser& b,
                                                           std::string_view handle, int local_fd);
// The whole download of one file: the local path when it is in place; none
// when it stopped and left the partial file for a later run.
asio::awaitable<BrowserResult<std::optional<std::string>>> download_file(std::shared_ptr<Browser> b,
                                                                        DownloadSlot& slot,
                                                                        DownloadRecorder& recorder, Cancel stop);

}  // namespace read
}  // namespace korvane::sftp::browser
