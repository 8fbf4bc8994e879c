/*
 * Builds tmux command lines and runs them over a remote transport, to read a pane and to type into
 * it. The prefix and the pane id go into the shell command unquoted, so each coroutine checks the
 * id first, and the caller must pass a prefix that needs no quoting. A reply is cleaned, pasted
 * through a tmux buffer of its own and then entered with send_key. Nothing is kept here between
 * calls.
 */
#include "core/mux/tmux_pane.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/result.h"
#include "common/text.h"
#include "mux/herdr/cli.h"
#include "mux/text.h"
#include "mux/tmux/parser.h"
#include "common/crypto/random.h"

namespace korvane::core::multiplexer::tmux_pane {
namespace {

using Kind = mux::MuxError::Kind;

// Eight random bytes give sixteen hex digits, so replies under way at the same time on one server
// do not share a buffer, and the name needs no shell quoting.
std::string random_buffer() {
  std::uint8_t b[8];
  crypto::random_fill(b);
  std::string out = "korvane-";
  for (auto c : b) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace

bool pane_ok(std::string_view pane) noexcept {
  // The length is tested before the first character is read, so an empty id is simply refused.
  if (pane.size() < 2 || pane.size() > 11 || pane[0] != '%') return false;
  for (char c : pane.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string reply_text(std::string_view text) {
  std::string pasted = mux::paste_text(text, false);
  std::string out;
  out.reserve(pasted.size());
  for (std::size_t pos = 0; pos < pasted.size();) {
    const std::size_t start = pos;
    // decode_utf8 moves pos past one character, so the bytes from start to pos are copied whole.
    // Bytes that do not decode end the reply there, keeping what came before.
    auto c = text::decode_utf8(pasted, pos);
    if (!c) break;
    // Drops the control characters, Esc among them, so the text cannot close the bracketed paste
    // it is sent in.
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) continue;
    out.append(pasted, start, pos - start);
  }
  // A line break at the end became a blank: the reply ends where its text does.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string paste_command(std::string_view prefix, std::string_view buffer, std::string_view pane) {
  // The braces run when either the load or the paste fails, and exit 1 keeps that failure visible
  // after the delete succeeds. On success -d removes the buffer. Doubled braces are fmt's way to
  // write single ones.
  return fmt::format("{0} load-buffer -b {1} - && {0} paste-buffer -p -d -b {1} -t {2} || {{ {0} delete-buffer -b {1}; exit 1; }}",
                     prefix, buffer, pane);
}

asio::awaitable<mux::MuxResult<PaneFacts>> read(std::shared_ptr<mux::RemoteTransport> transport,
                                                std::string prefix, std::string pane) {
  if (!pane_ok(pane)) co_return mux::invalid_input();
  // The single quotes keep the shell from reading # as a comment, and q: escapes blanks in the
  // command name so that it stays one field.
  CO_TRY(facts, co_await mux::herdr::cli::run_command(
                    transport,
                    fmt::format("{} display-message -p -t {} '#{{pane_dead}} #{{pane_program_state}} "
                                "#{{bracket_paste_flag}} #{{q:pane_current_command}}'",
                                prefix, pane),
                    4096));
  std::string_view line = facts;
  if (line.ends_with('\n')) line.remove_suffix(1);
  auto fields = mux::tmux::parser::split_fields(line, 4);
  if (!fields) co_return mux::unexpected_output("invalid pane state");
  PaneFacts f;
  f.dead = (*fields)[0] == "1";
  f.program_state = mux::clean_text((*fields)[1], 256);
  f.bracketed_paste = (*fields)[2] == "1";
  f.current_command = mux::clean_text((*fields)[3], 256);
  // Without -S the capture covers the visible screen alone, so a dialog that has scrolled into the
  // history is not found.
  CO_TRY(text, co_await mux::herdr::cli::run_command(transport, fmt::format("{} capture-pane -p -t {}", prefix, pane),
                                                     262144));
  f.text = text::to_valid_utf8(text);
  co_return f;
}

asio::awaitable<mux::MuxResult<std::string>> recent(std::shared_ptr<mux::RemoteTransport> transport,
                                                    std::string prefix, std::string pane, std::uint16_t lines) {
  if (!pane_ok(pane)) co_return mux::invalid_input();
  // -J joins wrapped lines again, and a count of 200 becomes "-S -200", which starts 200 lines up
  // in the history.
  CO_TRY(text, co_await mux::herdr::cli::run_command(
                   std::move(transport), fmt::format("{} capture-pane -p -J -t {} -S -{}", prefix, pane, lines),
                   262144));
  co_return text::to_valid_utf8(text);
}

asio::awaitable<mux::MuxResult<void>> send_key(std::shared_ptr<mux::RemoteTransport> transport,
                                               std::string prefix, std::string pane, approval::Key key) {
  if (!pane_ok(pane)) co_return mux::invalid_input();
  // -H takes the key as a hex byte, so no character is read as a key name or by the shell: Enter
  // is sent as 0d, Esc as 1b and the letter y as 79.
  const unsigned char byte = key.kind == approval::Key::Kind::enter ? 0x0d
                             : key.kind == approval::Key::Kind::esc ? 0x1b
                                                                     : static_cast<unsigned char>(key.value);
  CO_CHECK(co_await mux::herdr::cli::run_command(
      std::move(transport), fmt::format("{} send-keys -H -t {} {:02x}", prefix, pane, byte), 4096));
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<void>> reply(std::shared_ptr<mux::RemoteTransport> transport,
                                            std::string prefix, std::string pane, std::string text) {
  if (!pane_ok(pane)) co_return mux::invalid_input();
  const std::string typed = reply_text(text);
  // With no text left, Enter alone would still be pressed and could accept whatever the pane has
  // selected.
  if (typed.empty()) co_return mux::invalid_input();
  // A buffer of its own, the text on standard input, the buffer gone afterwards.
  const std::string buffer = random_buffer();
  // The text travels on standard input and never in the command line, so it needs no quoting. A
  // failed paste returns here, before Enter.
  CO_CHECK(co_await mux::herdr::cli::run_command(transport, paste_command(prefix, buffer, pane), 4096,
                                                 std::chrono::seconds(5), typed));
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
  co_await t.async_wait(asio::use_awaitable);
  co_return co_await send_key(std::move(transport), std::move(prefix), std::move(pane),
                              approval::Key{approval::Key::Kind::enter, 0});
}

}  // namespace korvane::core::multiplexer::tmux_pane
