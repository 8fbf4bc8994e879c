#pragma once
// Editing a remote file with a program of this computer: the file is copied
// into a private working folder (DATA/edit/<id>/, 0700; the copy 0600), a
// watcher looks at the copy once a period, and a change that has settled is
// written back, unless the server's file changed meanwhile: then the edit
// holds in conflict until the user answers. Edits are recorded in
// "edits.json" and can be taken up again when the session returns. The core
// never starts an editor; the desktop opens the copy.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/async/watch.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/session/edit/edit_store.h"
#include "core/session/sftp_handles.h"
#include "sftp/browser/remote_path.h"

namespace korvane::core::session::edit {

namespace fs = std::filesystem;
using edit_store::Digest;

// The largest file an edit copies (exactly this many bytes still opens).
inline constexpr std::uint64_t kMaxEditBytes = 52428800;
// An edit that stayed equal to the server this long retires by itself.
inline constexpr std::int64_t kRetireAfterMs = 604800000;

enum class EditState : std::uint8_t { open = 0, uploading = 1, pending = 2, conflict = 3, closed = 4 };
enum class EditCommand : std::uint8_t { overwrite = 0, upload_copy = 1, discard = 2 };

// What both sides looked like when they were last known equal.
struct EditBaseline {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> mtime;
  Digest sha256{};
};

// How an edit reaches its server: a transfer client of the session (after
// the session's permits), and whether the session is still there.
struct EditLink {
  std::function<asio::awaitable<Result<std::shared_ptr<TransferClient>>>(Cancel)> open_client;
  std::function<bool()> alive;
  std::array<std::uint8_t, 32> peer{};
  RecordId host;
};
// The link of a registered session: its transfer clients and its presence in the registry.
EditLink session_link(std::shared_ptr<SessionRegistry> registry, RecordId session, RecordId host,
                      std::array<std::uint8_t, 32> peer);

struct EditOptions {
  std::chrono::milliseconds period{1000};
  std::function<std::int64_t()> now_ms;  // unset: the wall clock
};

class RemoteEdit {
public:
  RemoteEdit(RecordId id, sftp::browser::RemotePath remote, fs::path folder, fs::path copy,
             std::optional<fs::path> data_dir, EditState initial);

  const RecordId& id() const { return id_; }
  const sftp::browser::RemotePath& remote() const { return remote_; }
  const fs::path& folder() const { return folder_; }
  const fs::path& copy() const { return copy_; }
  const std::optional<fs::path>& data_dir() const { return data_dir_; }
  async::Watch<EditState>& state() { return state_; }
  EditState current() const { return state_.get().value; }
  const Cancel& cancel() const { return cancel_; }

  // The answers the user sent, waiting for the watcher.
  struct Commands {
    std::mutex m;
    std::deque<EditCommand> queue;
    async::Watch<std::uint64_t> sent;
    std::optional<EditCommand> take();
  };
  // A user's answer to a conflict; dropped once the edit has ended.
  void send(EditCommand c);
  const std::shared_ptr<Commands>& commands() const { return commands_; }
  ~RemoteEdit();

  // The watcher's (and the write-back's) state; false once the edit is closed.
  bool publish(EditState s);
  // Ends the edit: refused with "core.invalid_input" while it is uploading,
  // pending or in conflict (its changes are not on the server); else the
  // watcher stops, `closed` is published and the record and working folder
  // go. Blocking: run it on the blocking pool.
  Result<void> stop();

private:
  RecordId id_;
  sftp::browser::RemotePath remote_;
  fs::path folder_, copy_;
  std::optional<fs::path> data_dir_;
  async::Watch<EditState> state_;
  Cancel cancel_;
  std::mutex m_;  // state changes against stop
  bool closed_ = false;
  std::shared_ptr<Commands> commands_ = std::make_shared<Commands>();
};

struct EditStart {
  EditBaseline baseline;
  std::int64_t changed_at = 0;
  std::shared_ptr<RemoteEdit> edit;
};

// A new edit of one remote file: "core.transfer_failed" when the server
// cannot say what it is, "core.invalid_input" for anything but a regular
// file, "core.resource_exhausted" above kMaxEditBytes (also when its size
// was not told and the copy grows past it), "core.local_io",
// "core.cancelled". Nothing is left behind on a failure.
asio::awaitable<Result<std::shared_ptr<RemoteEdit>>> open(asio::any_io_executor ex, EditLink link,
                                                          fs::path data_dir, sftp::browser::RemotePath remote,
                                                          Cancel cancel, EditOptions options = {});
// The saved edits of this host and server not among `open_ids`; a record that
// cannot be taken up is left in the file and skipped.
asio::awaitable<std::vector<std::shared_ptr<RemoteEdit>>> resume(asio::any_io_executor ex, EditLink link,
                                                                 fs::path data_dir, std::vector<RecordId> open_ids,
                                                                 EditOptions options = {});
// Spawns the edit's watcher.
void start(asio::any_io_executor ex, EditLink link, EditStart s, EditOptions options);

// The watcher of one edit (see the file comment); ends when the edit is
// stopped or released, or the session is gone.
asio::awaitable<void> watch(EditLink link, std::weak_ptr<RemoteEdit> edit, EditBaseline baseline,
                            std::int64_t changed_at, EditOptions options);

std::int64_t now_ms(const EditOptions& o);

}  // namespace korvane::core::session::edit
