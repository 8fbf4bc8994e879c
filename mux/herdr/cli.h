#pragma once
// herdr's command line, one command over the host's transport: the fallback
// when the server will not forward the herdr socket, and the pane text
// without a link.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "mux/error.h"
#include "mux/herdr/protocol.h"

namespace korvane::mux { class RemoteTransport; }

namespace korvane::mux::herdr::cli {

// Snapshots are read up to 8 MiB, pane texts up to 256 KiB.
inline constexpr std::size_t kSnapshotLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kPaneTextLimit = 256 * 1024;

// Runs `command` once, with `input` on its standard input
// (never on its command line, where `ps` shows it), and gives its standard
// output without what the login shell's start-up files printed before it
// (a marker line is printed first): "tmux refused the command" for an exit status other than 0,
// "timed out: {command}" after `limit`; output past `max_bytes` is cut while
// the command runs on to its exit; "not supported on this host" without a
// transport.
asio::awaitable<MuxResult<std::string>> run_command(std::shared_ptr<RemoteTransport> transport,
                                                    std::string command, std::size_t max_bytes,
                                                    std::chrono::steady_clock::duration limit =
                                                        std::chrono::seconds(5),
                                                    std::string input = {});

// "{prefix} {request}" for herdr's pane requests ("pane read ...", "pane send-keys ...").
asio::awaitable<MuxResult<std::string>> pane_request(std::shared_ptr<RemoteTransport> transport,
                                                     std::string herdr_binary, std::string socket,
                                                     std::string request, std::size_t max_bytes);
// "pane send-keys {pane} {names}": key names of 1 to 16 letters, digits, "+", "-", "_".
asio::awaitable<MuxResult<void>> send_keys(std::shared_ptr<RemoteTransport> transport,
                                           std::string herdr_binary, std::string socket, std::string pane,
                                           std::vector<std::string> keys);

// "{prefix} api schema --json": the request methods the server's schema names,
// sorted and distinct (a schema without them gives none).
asio::awaitable<MuxResult<std::vector<std::string>>> methods(std::shared_ptr<RemoteTransport> transport,
                                                            std::string herdr_binary, std::string socket);

// "{prefix} api snapshot", read as the bare snapshot the command prints.
asio::awaitable<MuxResult<protocol::Snapshot>> snapshot(std::shared_ptr<RemoteTransport> transport,
                                                        std::string herdr_binary, std::string socket);

// "{prefix} pane read {pane} --source recent --lines {lines}": the pane's last
// lines (its scrollback's end with the screen), invalid UTF-8 replaced.
asio::awaitable<MuxResult<std::string>> recent_text(std::shared_ptr<RemoteTransport> transport,
                                                    std::string herdr_binary, std::string socket, std::string pane,
                                                    std::uint16_t lines);

// "{prefix} pane read {pane} --source visible": the visible text, invalid UTF-8 replaced.
asio::awaitable<MuxResult<std::string>> pane_text(std::shared_ptr<RemoteTransport> transport,
                                                  std::string herdr_binary, std::string socket, std::string pane);

}  // namespace korvane::mux::herdr::cli
