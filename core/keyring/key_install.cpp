#include "core/keyring/key_install.h"

#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "core/session/session.h"
#include "core/session/sftp_handles.h"
#include "keys/authorized_keys.h"
#include "sftp/browser/keys_file.h"
#include "vault/inventory/deployments.h"

namespace korvane::core::keyring {
namespace {
namespace kf = sftp::browser::keys_file;
namespace ak = keys::authorized_keys;

std::unexpected<CodedError> failed(const sftp::browser::BrowserError& e) { return fail(CodedError::from_sftp(e)); }

CodedError edit_error(ak::EditError e) {
  if (e == ak::EditError::too_large) return CodedError::from_sftp({sftp::browser::BrowserError::Kind::authorized_keys_invalid, true, {}});
  return CodedError::from_sftp(sftp::browser::BrowserError::of(sftp::browser::BrowserError::Kind::authorized_keys_invalid));
}
}  // namespace

Result<std::optional<std::string>> with_line(std::string_view text, const keys::PublicKey& key, std::string_view line) {
  if (line.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos || !ak::line_matches(line, key))
    return fail_core(ErrorCode::invalid_input);
  auto present = ak::contains_key(text, key);
  if (!present) return fail(edit_error(present.error()));
  if (*present) return std::optional<std::string>{};
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  out.append(line).append("\n");
  if (out.size() > ak::max_size) return fail(edit_error(ak::EditError::too_large));
  return std::optional<std::string>(std::move(out));
}

asio::awaitable<Result<InstallOutcome>> install_line(const sftp::browser::Browser& b, keys::PublicKey key,
                                                     std::string line) {
  // The line is checked before the server is touched at all.
  if (auto pre = with_line({}, key, line); !pre) co_return fail(std::move(pre.error()));
  auto folder = co_await kf::ensure_folder(b);
  if (!folder) co_return failed(folder.error());
  auto snapshot = co_await kf::read_file(b, kf::kTarget);
  if (!snapshot) co_return failed(snapshot.error());
  auto next = with_line(snapshot->value_or(std::string()), key, line);
  if (!next) co_return fail(std::move(next.error()));
  if (!*next) co_return InstallOutcome::already_present;
  auto written = co_await kf::write_replace(b, std::move(*snapshot), std::move(**next));
  if (!written) co_return failed(written.error());
  co_return InstallOutcome::installed;
}

asio::awaitable<Result<InstallOutcome>> install_on_session(session::SessionRegistry& registry, RecordId host,
                                                           RecordId session, keys::PublicKey key, std::string line,
                                                           Cancel cancel) {
  // The session the page chose must still be this host's.
  auto s = registry.find(session);
  if (!s || s->closing() || !s->host() || *s->host() != host) co_return fail_core(ErrorCode::invalid_input);
  auto handle = co_await session::open_sftp_browser(registry, session, std::move(cancel));
  if (!handle) co_return fail(std::move(handle.error()));
  const auto browser = (*handle)->browser;
  auto installing = install_line(*browser, std::move(key), std::move(line));
  co_return co_await std::move(installing);
}

asio::awaitable<Result<void>> record_installed(hostbook::HostBook& book, RecordId key, RecordId host,
                                               std::int64_t now_ms) {
  auto op = [key, host, now_ms](vault::storage::Storage& s) -> Result<void> {
    auto r = vault::inventory::record_deployment(s, key, host, vault::records::DeploymentState::deployed, now_ms);
    if (!r) return fail(hostbook::to_coded(r.error()));
    return {};
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::keyring
