#pragma once
// tmux command lines built from user actions. Every identifier is checked and
// every text argument is one double-quoted tmux word, so no input can change
// what a command does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mux/error.h"

namespace korvane::mux::tmux::encode {

struct NewWindow { std::optional<std::string> name; std::optional<std::string> directory; };
struct Split { bool vertical = false; std::string pane; };
struct KillPane { std::string pane; };
struct KillWindow { std::string window; };
struct RenameWindow { std::string window; std::string name; };
struct RenameSession { std::string session; std::string name; };
struct SelectWindow { std::string window; };
struct SelectPane { std::string pane; };
struct ZoomPane { std::string pane; };
struct ResizePane { std::optional<std::uint16_t> width; std::optional<std::uint16_t> height; std::string pane; };
struct ExitCopyMode { std::string pane; };
struct KillSession { std::string session; };

}  // namespace korvane::mux::tmux::encode

namespace korvane::mux::tmux {

using MuxCommand = std::variant<encode::NewWindow, encode::Split, encode::KillPane, encode::KillWindow,
                                encode::RenameWindow, encode::RenameSession, encode::SelectWindow,
                                encode::SelectPane, encode::ZoomPane, encode::ResizePane, encode::ExitCopyMode,
                                encode::KillSession>;

struct CreatedIds {
  std::optional<std::string> window;
  std::optional<std::string> pane;
  bool operator==(const CreatedIds&) const = default;
};

}  // namespace korvane::mux::tmux

namespace korvane::mux::tmux::encode {

// Largest text typed or pasted in one call; more is "busy".
inline constexpr std::size_t kMaxInputBytes = 1 << 20;

// One double-quoted tmux word. Letters, digits, " _.,:/@+=-" and non-ASCII
// UTF-8 are copied; backslash, double quote and dollar are backslash-escaped
// (tmux expands "$" inside double quotes); LF, CR, TAB and ESC are written
// \n \r \t \e (a raw LF would end the command); every other ASCII character
// and every byte that is not UTF-8 is \ooo.
std::string quote(std::string_view bytes);
// Bytes that `c` takes inside quote() (ASCII only).
std::size_t quoted_size(unsigned char c);

// "$", "@" or "%" and digits, between single quotes.
MuxResult<std::string> target_id(std::string_view id);
// As target_id, and the sigil must be `sigil`.
MuxResult<std::string> target_of(char sigil, std::string_view id);
// 1 to 64 code points, no controls; "#" doubled; quoted.
MuxResult<std::string> checked_name(std::string_view name);

MuxResult<std::string> command(const MuxCommand& cmd);
CreatedIds created_ids(const MuxCommand& cmd, std::optional<std::string_view> answer);

// "send-keys -H" lines for ASCII runs, "send-keys -l" for UTF-8 runs, at most 512 bytes each.
MuxResult<std::vector<std::string>> send_keys(std::string_view pane, std::string_view bytes);
// Paste text: CRLF and CR made LF, the bracketed-paste end marker removed, controls but TAB and LF dropped.
std::string paste_text(std::string_view bytes);
// "set-buffer" lines filling `buffer`, then "paste-buffer -p -d".
MuxResult<std::vector<std::string>> paste(std::string_view pane, std::string_view buffer, std::string_view text);
void push_buffer_chunk(std::string_view buffer, std::string& chunk, std::vector<std::string>& lines);

// "{tmux} -S {socket}" or "{tmux}"; none for a path that is not safe.
std::optional<std::string> tmux_invocation(std::string_view tmux_path, std::optional<std::string_view> socket);

// What the control client attaches to.
struct ExistingSession { std::string id; std::uint64_t created = 0; bool observe = false; };
struct NewSession { std::string name; };
using AttachTarget = std::variant<ExistingSession, NewSession>;
// "{invocation} -u -C attach-session -t '$N' [-f no-output,ignore-size]" or "... new-session -s NAME".
MuxResult<std::string> control_command(std::string_view tmux_path, std::optional<std::string_view> socket,
                                       const AttachTarget& target);

}  // namespace korvane::mux::tmux::encode
