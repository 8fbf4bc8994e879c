#pragma once
// The Files page's remote edits over a session of the registry: a new edit of
// one remote file, and the saved edits of the session's host and server
// taken up again.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include "core/session/edit/remote_edit.h"

namespace korvane::core::session::files {

// "core.invalid_input" for a text that is no remote path; else as edit::open.
asio::awaitable<Result<std::shared_ptr<edit::RemoteEdit>>> open_edit(std::shared_ptr<SessionRegistry> registry,
                                                                      RecordId session, std::filesystem::path data_dir,
                                                                      std::string remote, Cancel cancel);
// Nothing for a session without a saved host (its edits cannot be told apart from another's).
asio::awaitable<std::vector<std::shared_ptr<edit::RemoteEdit>>> resume_edits(std::shared_ptr<SessionRegistry> registry,
                                                                             RecordId session,
                                                                             std::filesystem::path data_dir,
                                                                             std::vector<RecordId> open_ids,
                                                                             Cancel cancel);
// Ends an edit on the blocking pool; "core.internal" without the pool.
asio::awaitable<Result<void>> stop_edit(std::shared_ptr<edit::RemoteEdit> edit);

}  // namespace korvane::core::session::files
