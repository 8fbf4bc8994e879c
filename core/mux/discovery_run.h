#pragma once
// Running the discovery command on a connected host, and the short-lived
// memory of its answers.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "mux/discovery.h"
#include "mux/error.h"
#include "mux/tmux/host_records.h"
#include "mux/tmux/listing.h"

namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::multiplexer {

using mux::discovery::DiscoveryAnswer;

inline constexpr std::chrono::seconds kDiscoveryLimit{8};
inline constexpr std::int64_t kDiscoveryCacheMs = 5000;

// "/bin/" + the command first, then the command as it stands when that shell
// is missing (exit 126/127) or gives no answer. No answer from either is not
// an error; an SSH failure is, and the whole run within 8 s ("core"/"timeout").
asio::awaitable<std::expected<std::optional<DiscoveryAnswer>, CodedError>> run_discovery(
    ssh::connection::Connection& connection, std::chrono::steady_clock::duration limit = kDiscoveryLimit);

// The host's tmux sessions: none when no server runs there; "program missing:
// tmux" for exit 127; a refused path is "invalid input".
asio::awaitable<mux::MuxResult<std::vector<mux::tmux::SessionRow>>> list_tmux_sessions(
    ssh::connection::Connection& connection, std::string_view tmux_path, std::optional<std::string_view> socket);

// Both listings over one channel (one round trip less on connect); the
// pane rows that do not read are skipped and counted.
struct HostListing {
  std::vector<mux::tmux::SessionRow> sessions;
  mux::listing::PaneListing panes;
};
asio::awaitable<mux::MuxResult<HostListing>> list_tmux_host(ssh::connection::Connection& connection,
                                                             std::string_view tmux_path,
                                                             std::optional<std::string_view> socket);

// Answers per host for 5 s, so that connecting several tabs to one host asks once.
class DiscoveryCache {
public:
  std::optional<DiscoveryAnswer> fresh(const std::string& host_id, std::int64_t now_ms) const;
  void store(const std::string& host_id, DiscoveryAnswer answer, std::int64_t now_ms);
  void forget(const std::string& host_id);

private:
  struct Entry {
    DiscoveryAnswer answer;
    std::int64_t at_ms = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace korvane::core::multiplexer
