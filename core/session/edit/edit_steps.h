#pragma once
// The steps an edit is made of: hashing the working copy, a snapshot of both
// sides, copying the server's file down (within the size cap), writing the
// copy back with or without the check that the server's file is unchanged,
// and keeping the edit's record current.
#include "core/session/edit/remote_edit.h"
#include "core/session/transfer_journal/records.h"

namespace korvane::core::session::edit {

asio::awaitable<std::optional<Digest>> hash_local(fs::path copy);
// The server's size and time with the copy's digest: "core.transfer_failed"
// when the server cannot tell, "core.local_io" when the copy cannot be read.
asio::awaitable<Result<EditBaseline>> snapshot(const TransferClient& client, const sftp::browser::RemotePath& remote,
                                               const fs::path& copy);
// The server's file into `folder`/`name` (0600): its final path.
asio::awaitable<Result<fs::path>> download_copy(std::shared_ptr<TransferClient> client,
                                                const sftp::browser::RemotePath& remote,
                                                const fs::path& folder, const std::string& name, bool replace,
                                                Cancel cancel);
// The copy downloaded again, over itself; its snapshot.
asio::awaitable<Result<EditBaseline>> reload(const EditLink& link, RemoteEdit& edit);
// One file up: over the target with overwrite, else never over an existing
// entry (a free "-N" name beside it instead). The bytes it wrote.
asio::awaitable<Result<std::uint64_t>> upload_file(const EditLink& link, const fs::path& copy,
                                          const sftp::browser::RemotePath& target,
                                          transfer_journal::ConflictChoice choice, Cancel cancel);
// The same over a client already open.
asio::awaitable<Result<std::uint64_t>> upload_file(std::shared_ptr<TransferClient> client, const fs::path& copy,
                                                   const sftp::browser::RemotePath& target,
                                                   transfer_journal::ConflictChoice choice, Cancel cancel);
// Writes the copy back; `check_remote`: only over an unchanged server file.
// On `open`, `baseline` is the uploaded digest with the server's new size and time.
asio::awaitable<EditState> write_back(const EditLink& link, RemoteEdit& edit, EditBaseline& baseline,
                                      const Digest& digest, bool check_remote);
// The record's changed_at and/or baseline; failures are ignored.
asio::awaitable<void> record_state(const RemoteEdit& edit, std::optional<std::int64_t> changed_at,
                                   std::optional<EditBaseline> baseline);

}  // namespace korvane::core::session::edit
