#pragma once
// A tmux pane of a host, reached by tmux commands over the host's transport:
// its facts and visible text, single keys, and typed replies.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/mux/approval_profiles.h"
#include "mux/error.h"

namespace korvane::mux { class RemoteTransport; }

namespace korvane::core::multiplexer::tmux_pane {

struct PaneFacts {
  bool dead = false;
  std::string program_state;  // at most 256 characters
  bool bracketed_paste = false;
  std::string current_command;  // at most 256 characters
  std::string text;             // the visible screen, invalid UTF-8 replaced
};

// "%" and digits only: the one form that goes into a command line.
bool pane_ok(std::string_view pane) noexcept;

// The reply as it is typed: no controls (C0, C1, CR, LF), no paste markers,
// at most 16384 bytes.
std::string reply_text(std::string_view text);
// The command that pastes standard input into `pane` through a buffer of
// `buffer`'s name and deletes the buffer whatever happens. The text is not part of it.
std::string paste_command(std::string_view prefix, std::string_view buffer, std::string_view pane);

// `prefix`: the tmux program with its socket ("tmux -S /path"), built from safe paths.
asio::awaitable<mux::MuxResult<PaneFacts>> read(std::shared_ptr<mux::RemoteTransport> transport,
                                                std::string prefix, std::string pane);
// The pane's last `lines` lines with the screen, wrapped lines joined
// (capture-pane -J from `lines` above the screen), invalid UTF-8 replaced.
asio::awaitable<mux::MuxResult<std::string>> recent(std::shared_ptr<mux::RemoteTransport> transport,
                                                    std::string prefix, std::string pane, std::uint16_t lines);
asio::awaitable<mux::MuxResult<void>> send_key(std::shared_ptr<mux::RemoteTransport> transport,
                                               std::string prefix, std::string pane, approval::Key key);
// Pastes the reply (bracketed), waits 150 ms and presses Enter.
asio::awaitable<mux::MuxResult<void>> reply(std::shared_ptr<mux::RemoteTransport> transport,
                                            std::string prefix, std::string pane, std::string text);

}  // namespace korvane::core::multiplexer::tmux_pane
