#pragma once
// The SFTP handles a session hands out: one shared browser per connection for
// the file pane (opened on demand, reused while its connection lives), and a
// client for each running transfer job, held with a transfer permit and bound
// to the server it talks to; the jobs of one selection pass theirs on.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/async/mutex.h"
#include "common/async/semaphore.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "sftp/browser/browser.h"
#include "ssh/connection/phase.h"

namespace korvane::core::session {

class Session;
class SessionRegistry;
class SessionTransport;

inline constexpr std::chrono::seconds kBrowserTimeout{20};
inline constexpr std::chrono::seconds kTransferTimeout{60};
inline constexpr std::size_t kSharedTransferPermits = 8;

struct SftpBrowserHandle {
  std::shared_ptr<sftp::browser::Browser> browser;
  std::weak_ptr<SessionTransport> transport;  // the connection it was opened on
  std::shared_ptr<Session> session;
};

struct TransferClient {
  std::shared_ptr<sftp::browser::Browser> browser;
  async::Semaphore::Permit own, shared;  // given back when the client goes
  std::array<std::uint8_t, 32> peer{};
  ssh::connection::PhaseCell phase;  // the connection's; the job sees it end
  std::weak_ptr<SessionTransport> transport;  // the connection it was opened on
  std::shared_ptr<void> wanted;                // counts the session's jobs that hold or wait for one
};

// Per-session state, kept by the Session.
class SessionSftp {
public:
  async::AsyncMutex slot;  // serialises opens of the shared browser
  std::weak_ptr<SftpBrowserHandle> browser;
  // The browser last opened, which a pane may hold past its handle (the file
  // pane keeps the browser of the folder it shows): the next open takes it
  // again on the same connection instead of starting another server process.
  std::weak_ptr<sftp::browser::Browser> last;
  std::weak_ptr<SessionTransport> last_transport;
  std::shared_ptr<async::Semaphore> permits;  // made on first transfer
  std::mutex m;                               // guards `permits`, `idle`, `wanting`
  // Clients a finished job gave back while another job waited for one: the
  // jobs of one selection share them instead of a channel (and a server
  // process) per file. Dropped as soon as no job holds or waits for one.
  std::vector<TransferClient> idle;
  std::size_t wanting = 0;
};

// "transfers.max_parallel" as permits: at most 4, 0 counts as 1, none is 2.
std::size_t transfer_permits(std::optional<std::int64_t> max_parallel);
// The session's own permits made now with `max_parallel` (the vault's
// setting), unless a transfer of the session made them already.
void take_transfer_limit(SessionRegistry& registry, const RecordId& session, std::optional<std::int64_t> max_parallel);
// The process-wide limit every session's transfers share as well.
const std::shared_ptr<async::Semaphore>& shared_transfer_permits();

// The session's shared browser (20 s to open). "core.unsupported" when the
// server has no SFTP, "core.timeout", "core.protocol_error", "core.connection_lost"
// when the session reconnected meanwhile, "core.cancelled".
asio::awaitable<Result<std::shared_ptr<SftpBrowserHandle>>> open_sftp_browser(SessionRegistry& registry,
                                                                               const RecordId& session, Cancel cancel);
// A transfer job's own client, waiting for a permit of the session and of the
// process first; `small_pipeline` keeps 4 requests in flight instead of 16.
// With `only_if_free` it takes permits that are free now or none
// ("core.resource_exhausted"), so a job can widen without holding others up.
asio::awaitable<Result<TransferClient>> open_transfer_sftp(SessionRegistry& registry, const RecordId& session,
                                                           Cancel cancel, std::optional<std::int64_t> max_parallel,
                                                           bool small_pipeline = false, bool only_if_free = false);

// Gives a job's client back to its session for the next job when it is sound
// (its channel open, no handle left open, nothing else holding its browser);
// otherwise, or when no other job wants one, it is closed.
void give_back_transfer_client(SessionRegistry& registry, const RecordId& session, TransferClient client);

// Opening a browser over a transport, with the errors above.
asio::awaitable<Result<std::shared_ptr<sftp::browser::Browser>>> open_browser_on(SessionTransport& transport,
                                                                                 std::chrono::seconds request_timeout,
                                                                                 bool small_pipeline, Cancel cancel);

}  // namespace korvane::core::session
