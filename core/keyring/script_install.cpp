/*
 * Edits a server's authorized keys file by running a read script and a write script through a
 * ScriptRunner. Install and remove both read the file, compute the new text locally and write it
 * back along with a stamp of what was read, so that a file changed in between can be reported
 * instead of overwritten. Over a live connection each script gets its own exec channel and its own
 * time limit, so a removal, with its read, write and read back, can take three times that limit.
 */
#include "core/keyring/script_install.h"

#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/timeout.h"
#include "keys/authorized_file.h"
#include "keys/authorized_keys.h"
#include "sftp/browser/browser_error.h"
#include "ssh/connection/connection.h"

namespace korvane::core::keyring {
namespace {

namespace af = keys::authorized_file;
namespace ak = keys::authorized_keys;
using sftp::browser::BrowserError;

constexpr std::chrono::seconds kScriptLimit{20};

std::unexpected<CodedError> remote(BrowserError::Kind kind) { return fail(CodedError::from_sftp(BrowserError::of(kind))); }

// The file as the read script frames it; none: there is no file.
asio::awaitable<Result<std::optional<std::string>>> read_file(const ScriptRunner& run) {
  // The runner only delivers text; parse_output sorts it into content, no file, or an error. No
  // file is a success with an empty optional, which callers keep apart from an empty file.
  auto running = run(af::read_script(), std::string());
  CO_TRY(out, co_await std::move(running));
  auto read = af::parse_output(out);
  if (auto* text = std::get_if<std::string>(&read)) co_return std::optional<std::string>(std::move(*text));
  if (std::holds_alternative<af::Absent>(read)) co_return std::optional<std::string>{};
  co_return remote(std::get<af::ReadError>(read) == af::ReadError::too_large ? BrowserError::Kind::authorized_keys_invalid
                                                                            : BrowserError::Kind::io);
}

asio::awaitable<Result<void>> write_file(const ScriptRunner& run, const std::optional<std::string>& before,
                                         std::string after) {
  // Stays empty when there was no file, so the script is told that none was there rather than
  // given the stamp of an empty one.
  std::optional<af::Stamp> was;
  if (before) was = af::stamp_of(*before);
  // Built before `after` is moved into the runner below, since the stamp is computed from that
  // text.
  auto command = af::write_script(was, af::stamp_of(after));
  auto running = run(std::move(command), std::move(after));
  CO_TRY(out, co_await std::move(running));
  switch (af::parse_write_output(out)) {
    case af::WriteOutcome::written: co_return Result<void>{};
    case af::WriteOutcome::changed: co_return remote(BrowserError::Kind::changed);
    case af::WriteOutcome::backup_exists: co_return remote(BrowserError::Kind::authorized_keys_backup_exists);
    default: co_return remote(BrowserError::Kind::io);
  }
}

// On the connection's strand; owns what it uses.
asio::awaitable<Result<std::string>> run_on(std::shared_ptr<ssh::connection::Connection> conn, std::string command,
                                            std::string input) {
  auto opening = conn->exec_stream(std::move(command));
  auto stream = co_await std::move(opening);
  if (!stream) co_return fail(CodedError::from_ssh(stream.error()));
  std::error_code ec;
  // The whole input goes out before any output is read. The send side is then closed, which is how
  // a script reading standard input learns that the content has ended.
  co_await (*stream)->write_all(as_bytes(input), ec);
  if (ec) co_return fail_core(ErrorCode::connection_lost);
  (*stream)->shutdown_send();
  std::string out;
  std::uint8_t buf[16384];
  for (;;) {
    std::size_t n = co_await (*stream)->read_some(buf, ec);
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), n);
    // Bounds the memory a host can make this side use: the allowance above the content limit
    // leaves room for the script's framing, and anything longer ends the channel.
    if (out.size() > af::kMaxContent + 65536) {
      (*stream)->close();
      co_return remote(BrowserError::Kind::authorized_keys_invalid);
    }
  }
  (*stream)->close();
  co_return out;
}

// Each script within the 20 s a request of the keys file has.
asio::awaitable<Result<std::string>> run_script(std::shared_ptr<ssh::connection::Connection> conn,
                                                std::string command, std::string input) {
  // Taken before `conn` is moved into the coroutine on the next line.
  auto ex = conn->executor();
  auto running = asio::co_spawn(ex, run_on(std::move(conn), std::move(command), std::move(input)),
                                asio::use_awaitable);
  auto limited = async::with_timeout(std::move(running), kScriptLimit);
  auto out = co_await std::move(limited);
  // The outer result tells only whether the limit was kept; the script's own result or error is
  // inside it.
  if (!out) co_return fail_core(ErrorCode::timeout);
  co_return std::move(*out);
}

}  // namespace

ScriptRunner connection_script_runner(std::shared_ptr<ssh::connection::Connection> connection) {
  return [connection](std::string command, std::string input) {
    return run_script(connection, std::move(command), std::move(input));
  };
}

asio::awaitable<Result<InstallOutcome>> install_by_script(ScriptRunner run, keys::PublicKey key, std::string line) {
  // A trial run against an empty file: a line that with_line refuses fails here, before any script
  // runs on the host.
  CO_CHECK(with_line({}, key, line));
  auto reading = read_file(run);
  CO_TRY(before, co_await std::move(reading));
  CO_TRY(next, with_line(before.value_or(std::string()), key, line));
  if (!next) co_return InstallOutcome::already_present;
  auto writing = write_file(run, before, std::move(*next));
  CO_CHECK(co_await std::move(writing));
  co_return InstallOutcome::installed;
}

asio::awaitable<Result<RemoveOutcome>> remove_by_script(ScriptRunner run, keys::PublicKey key) {
  auto reading = read_file(run);
  CO_TRY(before, co_await std::move(reading));
  if (!before) co_return RemoveOutcome::absent;
  auto next = ak::remove_key(*before, key);
  if (!next) {
    if (next.error() == ak::EditError::unchanged) co_return RemoveOutcome::absent;
    co_return remote(BrowserError::Kind::authorized_keys_invalid);
  }
  // A copy for the comparison at the end, because the text itself is moved into the write.
  const std::string written = *next;
  auto writing = write_file(run, before, std::move(*next));
  CO_CHECK(co_await std::move(writing));
  auto again = read_file(run);
  auto back = co_await std::move(again);
  // A failed or differing read back is no error, since the write has already been reported as
  // done; it yields unconfirmed.
  co_return back && *back && **back == written ? RemoveOutcome::removed : RemoveOutcome::unconfirmed;
}

}  // namespace korvane::core::keyring
