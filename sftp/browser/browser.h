#pragma once
// One SFTP session on one channel, with what the server told us when it
// started: its OpenSSH extensions, its limits and the home folder. Every
// remote operation of the component runs through a Browser; it never changes
// after opening and is shared by reference.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sftp/browser/browser_error.h"
#include "sftp/browser/remote_path.h"
#include "sftp/proto/client.h"

namespace korvane::sftp::browser {

using proto::Attrs;
using proto::Limits;

// The client's time-out is the browser's; every other client failure is Io.
BrowserError from_client(const proto::ClientError& e);

// Requests in flight of one pipeline. 32 reads of 64 KiB fill the SFTP
// channel's window half way, 32 writes of 32 KiB half of sshd's; a deeper
// pipeline rides out the pauses of a loaded machine (16 lost about a tenth of
// the rate there).
inline constexpr std::size_t kSmallDepth = 4;
inline constexpr std::size_t kDepth = 32;

// An open handle and its owner. Dropped with its handle still inside, it
// closes the handle in the background on the executor it was opened on, so it
// may be dropped on any thread and a handle is never closed twice.
class RemoteHandle {
public:
  RemoteHandle(asio::any_io_executor ex, std::string handle, std::shared_ptr<proto::Client> session)
      : ex_(std::move(ex)), handle_(std::move(handle)), session_(std::move(session)) {}
  RemoteHandle(RemoteHandle&& o) noexcept
      : ex_(o.ex_), handle_(std::exchange(o.handle_, std::nullopt)), session_(std::move(o.session_)) {}
  RemoteHandle& operator=(RemoteHandle&&) noexcept;
  RemoteHandle(const RemoteHandle&) = delete;
  RemoteHandle& operator=(const RemoteHandle&) = delete;
  ~RemoteHandle();

  // The handle for requests on it; Protocol once it was taken.
  BrowserResult<std::string_view> handle() const;
  // Takes the handle out for an explicit CLOSE; afterwards nothing is closed on drop.
  BrowserResult<std::string> take();
  // Takes the handle out and closes it, converting the client's failure.
  asio::awaitable<BrowserResult<void>> close();
  const std::shared_ptr<proto::Client>& session() const { return session_; }

private:
  void release();
  asio::any_io_executor ex_;
  std::optional<std::string> handle_;
  std::shared_ptr<proto::Client> session_;
};

// The mode the server gives a file it creates without attributes, per folder
// (its umask and the folder's default ACL decide it): an upload of many new
// files into one folder probes it once. Bounded; safe from any thread.
class NewFileModes {
public:
  static constexpr std::size_t kMaxFolders = 256;
  std::optional<std::uint32_t> find(const RemotePath& folder) const;
  void remember(const RemotePath& folder, std::uint32_t mode);

private:
  mutable std::mutex m_;
  std::unordered_map<std::string, std::uint32_t> modes_;
};

struct Browser {
  std::shared_ptr<proto::Client> session;
  std::optional<Limits> limits;
  bool posix_rename = false;  // "posix-rename@openssh.com" "1"
  bool statvfs = false;       // "statvfs@openssh.com" "2"
  bool fsync = false;         // "fsync@openssh.com" "1"
  bool lsetstat = false;      // "lsetstat@openssh.com" "1"
  bool expand_path = false;   // "expand-path@openssh.com" "1"
  RemotePath home;
  bool small_pipeline = false;
  std::shared_ptr<NewFileModes> new_file_modes = std::make_shared<NewFileModes>();

  // Starts the session on `stream` (the channel with the "sftp" subsystem
  // started): version 3, the limits when offered, the home folder.
  static asio::awaitable<BrowserResult<std::shared_ptr<Browser>>> open(
      std::unique_ptr<ssh::proto::ByteStream> stream, std::chrono::seconds request_timeout, bool small_pipeline);

  // Requests in flight of one pipeline (and of the client): 4 with the small
  // pipeline, else 32.
  std::size_t depth() const { return small_pipeline ? kSmallDepth : kDepth; }

  // Opens a folder (OPENDIR) or a file for reading (OPEN, READ). The open runs
  // in a task of its own: it completes even when the caller stops waiting, and
  // its handle is then closed.
  asio::awaitable<BrowserResult<RemoteHandle>> request(const RemotePath& path, bool directory) const;

  // Renames; with `replace` an existing target is replaced (posix-rename when
  // offered, else a safe replace by hand), without it an existing target is
  // AlreadyExists.
  asio::awaitable<BrowserResult<void>> rename(const RemotePath& from, const RemotePath& to, bool replace) const;
};

// The one entry of a REALPATH reply as a path; Protocol for anything else.
BrowserResult<RemotePath> from_realpath(const std::vector<proto::NameEntry>& entries);

}  // namespace korvane::sftp::browser
