/*
 * Asks herdr for snapshots, method lists and pane text, and sends it keys, by running one shell
 * command per call over the host's transport. Each call ends in run_command, which prints a marker
 * ahead of the command and drops what came before it. The pane calls pass through pane_request,
 * which checks the transport and the binary name first, while methods and snapshot build the
 * prefix themselves. Pane ids and key names are checked before they become part of the command
 * text. The calls share no state.
 */
#include "mux/herdr/cli.h"

#include <cctype>

#include "common/text.h"
#include "mux/keys.h"
#include "mux/transport.h"

namespace korvane::mux::herdr::cli {
namespace {

using Kind = MuxError::Kind;

// Printed first: what the login shell's start-up files print before the
// command (greetings) is not its output.
constexpr std::string_view kMarker = "korvane-out\n";
// Added to the caller's byte limit so that a greeting does not use up the room meant for the
// command's output. The 12 bytes of the marker come out of it too.
constexpr std::size_t kGreetingRoom = 64 * 1024;

// The marker counts only at the very start or right after a line feed, and the first match wins,
// so a later copy in the command's own output stays. Output without a marker is returned whole.
std::string after_marker(std::string out) {
  if (out.starts_with(kMarker)) return out.substr(kMarker.size());
  const auto at = out.find("\n" + std::string(kMarker));
  if (at == std::string::npos) return out;
  // The match begins at the line feed before the marker, hence the extra 1: in
  // "hi\nkorvane-out\nabc" it is at 2, and 2 + 1 + 12 = 15 is where "abc" starts.
  return out.substr(at + 1 + kMarker.size());
}

}  // namespace

asio::awaitable<MuxResult<std::string>> run_command(std::shared_ptr<RemoteTransport> transport,
                                                    std::string command, std::size_t max_bytes,
                                                    std::chrono::steady_clock::duration limit, std::string input) {
  if (!transport) co_return mux_fail(Kind::unsupported_host);
  QueryRequest q;
  // The marker's own line feed is left off and written as an escape for printf, which keeps the
  // command on one line. The command comes last after ";", so the exit status is its own and not
  // printf's.
  q.command = "printf '" + std::string(kMarker.substr(0, kMarker.size() - 1)) + "\\n'; " + command;
  // Rounded up, so that a limit below a millisecond does not become 0: 1500 microseconds give 2
  // ms.
  q.limit = std::chrono::ceil<std::chrono::milliseconds>(limit);
  q.max_bytes = max_bytes + kGreetingRoom;
  q.input = std::move(input);
  // Output past the limit is cut; the command still runs to its exit status.
  q.read_to_exit = true;
  auto r = co_await transport->query(std::move(q));
  if (!r) {
    if (r.error().kind == TransportError::Timeout) co_return mux_fail(Kind::timed_out, command);
    co_return mux_fail(Kind::transport, r.error().detail);
  }
  // Tested before the output is looked at: whatever a failed command printed is dropped.
  if (r->status != 0u) co_return mux_fail(Kind::refused);
  std::string out = after_marker(std::move(r->out));
  // With a short greeting the extra room may have let more through than was asked for. The cut
  // counts bytes and can split a UTF-8 character, which the pane readers repair afterwards.
  if (out.size() > max_bytes) out.resize(max_bytes);
  co_return out;
}

// The request is pasted into the command as it is, so callers must have checked each part of it.
asio::awaitable<MuxResult<std::string>> pane_request(std::shared_ptr<RemoteTransport> transport,
                                                     std::string herdr_binary, std::string socket,
                                                     std::string request, std::size_t max_bytes) {
  if (!transport) co_return mux_fail(Kind::unsupported_host);
  if (herdr_binary.empty()) co_return mux_fail(Kind::program_missing, "herdr");
  CO_TRY(prefix, command_prefix(herdr_binary, socket));
  co_return co_await run_command(std::move(transport), prefix + " " + request, max_bytes);
}

asio::awaitable<MuxResult<void>> send_keys(std::shared_ptr<RemoteTransport> transport,
                                           std::string herdr_binary, std::string socket, std::string pane,
                                           std::vector<std::string> keys) {
  if (!protocol::identifier_ok(pane) || keys.empty()) co_return invalid_input();
  std::string names;
  // All names are checked before anything is sent, so one bad name refuses the whole list and no
  // key is pressed. "ctrl+c" passes; "a b" fails, since the space would make two words of it in
  // the shell.
  for (const auto& k : keys) {
    if (k.empty() || k.size() > 16) co_return invalid_input();
    // Read as unsigned char because isalnum is undefined for negative values.
    for (unsigned char c : k)
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '_') co_return invalid_input();
    names += " " + k;
  }
  // Only success or failure matters here; the printed text is discarded.
  CO_CHECK(co_await pane_request(std::move(transport), std::move(herdr_binary), std::move(socket),
                                 "pane send-keys " + pane + names, 4096));
  co_return MuxResult<void>{};
}

asio::awaitable<MuxResult<std::vector<std::string>>> methods(std::shared_ptr<RemoteTransport> transport,
                                                            std::string herdr_binary, std::string socket) {
  CO_TRY(prefix, command_prefix(herdr_binary, socket));
  CO_TRY(out, co_await run_command(std::move(transport), prefix + " api schema --json", kSnapshotLimit));
  // With exceptions turned off, malformed text, such as a schema cut at the size limit, gives a
  // discarded value instead of a throw.
  auto schema = protocol::Json::parse(out, nullptr, false);
  if (schema.is_discarded()) co_return unexpected_output("invalid schema");
  co_return protocol::schema_methods(schema);
}

asio::awaitable<MuxResult<protocol::Snapshot>> snapshot(std::shared_ptr<RemoteTransport> transport,
                                                        std::string herdr_binary, std::string socket) {
  CO_TRY(prefix, command_prefix(herdr_binary, socket));
  CO_TRY(out, co_await run_command(std::move(transport), prefix + " api snapshot", kSnapshotLimit));
  auto snap = protocol::parse_snapshot_text(out);
  if (!snap) co_return unexpected_output("invalid snapshot");
  co_return std::move(*snap);
}

asio::awaitable<MuxResult<std::string>> recent_text(std::shared_ptr<RemoteTransport> transport,
                                                    std::string herdr_binary, std::string socket, std::string pane,
                                                    std::uint16_t lines) {
  if (!protocol::identifier_ok(pane)) co_return invalid_input();
  // The line count needs no check of its own: a 16-bit number prints as plain digits.
  CO_TRY(out, co_await pane_request(std::move(transport), std::move(herdr_binary), std::move(socket),
                                    "pane read " + pane + " --source recent --lines " + std::to_string(lines),
                                    kPaneTextLimit));
  co_return text::to_valid_utf8(out);
}

asio::awaitable<MuxResult<std::string>> pane_text(std::shared_ptr<RemoteTransport> transport,
                                                  std::string herdr_binary, std::string socket, std::string pane) {
  // The pane id goes into a shell command: only the identifier alphabet.
  if (!protocol::identifier_ok(pane)) co_return invalid_input();
  CO_TRY(out, co_await pane_request(std::move(transport), std::move(herdr_binary), std::move(socket),
                                    "pane read " + pane + " --source visible", kPaneTextLimit));
  co_return text::to_valid_utf8(out);
}

}  // namespace korvane::mux::herdr::cli
