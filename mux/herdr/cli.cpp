#include "mux/herdr/cli.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <cctype>

#include "common/async/deadline.h"
#include "common/bytes.h"
#include "common/text.h"
#include "mux/keys.h"
#include "ssh/connection/connection.h"

namespace korvane::mux::herdr::cli {
namespace {

using Kind = MuxError::Kind;

// Printed first: what the login shell's start-up files print before the
// command (greetings) is not its output.
constexpr std::string_view kMarker = "korvane-out\n";
constexpr std::size_t kGreetingRoom = 64 * 1024;

std::string after_marker(std::string out) {
  if (out.starts_with(kMarker)) return out.substr(kMarker.size());
  const auto at = out.find("\n" + std::string(kMarker));
  if (at == std::string::npos) return out;
  return out.substr(at + 1 + kMarker.size());
}

asio::awaitable<MuxResult<std::string>> run_on_strand(std::shared_ptr<ssh::connection::Connection> conn,
                                                      std::string command, std::size_t max_bytes,
                                                      std::chrono::steady_clock::duration limit, std::string input) {
  const std::string marked = "printf '" + std::string(kMarker.substr(0, kMarker.size() - 1)) + "\\n'; " + command;
  auto ch = co_await conn->open_exec(marked);
  if (!ch) co_return mux_fail(Kind::transport, std::string(ssh::kind_name(ch.error().kind)));
  auto& c = **ch;
  if (!input.empty()) {
    auto wrote = co_await c.write(as_bytes(input));
    if (!wrote) co_return mux_fail(Kind::transport, "input not sent");
  }
  (void)c.send_eof();
  std::string out;
  std::optional<std::uint32_t> status;
  async::Deadline d(co_await asio::this_coro::executor, Cancel{}, limit);
  for (;;) {
    auto m = co_await c.next_message(d.token());
    if (!m) {
      if (d.expired()) {
        (void)c.close();
        co_return mux_fail(Kind::timed_out, command);
      }
      break;
    }
    using K = ssh::proto::ChannelMessage::Kind;
    if (m->kind == K::Data) {
      // Output past the limit is cut; the command still runs to its exit status.
      const std::size_t room = max_bytes + kGreetingRoom - std::min(max_bytes + kGreetingRoom, out.size());
      out.append(reinterpret_cast<const char*>(m->data.data()), std::min(room, m->data.size()));
    }
    if (m->kind == K::ExitStatus) status = m->code;
    if (m->kind == K::Close) break;
  }
  if (status != 0u) co_return mux_fail(Kind::refused);
  out = after_marker(std::move(out));
  if (out.size() > max_bytes) out.resize(max_bytes);
  co_return out;
}

}  // namespace

asio::awaitable<MuxResult<std::string>> run_command(std::shared_ptr<ssh::connection::Connection> connection,
                                                    std::string command, std::size_t max_bytes,
                                                    std::chrono::steady_clock::duration limit, std::string input) {
  if (!connection) co_return mux_fail(Kind::unsupported_host);
  auto ex = connection->executor();
  auto running = asio::co_spawn(
      ex, run_on_strand(std::move(connection), std::move(command), max_bytes, limit, std::move(input)),
      asio::use_awaitable);
  co_return co_await std::move(running);
}

asio::awaitable<MuxResult<std::string>> pane_request(std::shared_ptr<ssh::connection::Connection> connection,
                                                     std::string herdr_binary, std::string socket,
                                                     std::string request, std::size_t max_bytes) {
  if (!connection) co_return mux_fail(Kind::unsupported_host);
  if (herdr_binary.empty()) co_return mux_fail(Kind::program_missing, "herdr");
  CO_TRY(prefix, command_prefix(herdr_binary, socket));
  co_return co_await run_command(std::move(connection), prefix + " " + request, max_bytes);
}

asio::awaitable<MuxResult<void>> send_keys(std::shared_ptr<ssh::connection::Connection> connection,
                                           std::string herdr_binary, std::string socket, std::string pane,
                                           std::vector<std::string> keys) {
  if (!protocol::identifier_ok(pane) || keys.empty()) co_return invalid_input();
  std::string names;
  for (const auto& k : keys) {
    if (k.empty() || k.size() > 16) co_return invalid_input();
    for (unsigned char c : k)
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '_') co_return invalid_input();
    names += " " + k;
  }
  CO_CHECK(co_await pane_request(std::move(connection), std::move(herdr_binary), std::move(socket),
                                 "pane send-keys " + pane + names, 4096));
  co_return MuxResult<void>{};
}

asio::awaitable<MuxResult<protocol::Snapshot>> snapshot(std::shared_ptr<ssh::connection::Connection> connection,
                                                        std::string herdr_binary, std::string socket) {
  CO_TRY(prefix, command_prefix(herdr_binary, socket));
  CO_TRY(out, co_await run_command(std::move(connection), prefix + " api snapshot", kSnapshotLimit));
  auto snap = protocol::parse_snapshot_text(out);
  if (!snap) co_return unexpected_output("invalid snapshot");
  co_return std::move(*snap);
}

asio::awaitable<MuxResult<std::string>> pane_text(std::shared_ptr<ssh::connection::Connection> connection,
                                                  std::string herdr_binary, std::string socket, std::string pane) {
  // The pane id goes into a shell command: only the identifier alphabet.
  if (!protocol::identifier_ok(pane)) co_return invalid_input();
  CO_TRY(out, co_await pane_request(std::move(connection), std::move(herdr_binary), std::move(socket),
                                    "pane read " + pane + " --source visible", kPaneTextLimit));
  co_return text::to_valid_utf8(out);
}

}  // namespace korvane::mux::herdr::cli
