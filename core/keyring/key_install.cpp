/*
 * Adds or removes one public key in an account's authorized_keys, and checks that the key alone
 * can sign in. The session functions first get a way to the file from reach_file: an SFTP browser,
 * or a script runner when the server refused SFTP. Over SFTP an edit reads the whole file, works
 * out the new text in memory and replaces the file only when something changes. The vault entry is
 * a separate call, record_installed, which the caller makes after the server work. check_sign_in
 * reads key and host from the vault, then dials with a narrowed draft of the host.
 */
#include "core/keyring/key_install.h"

#include <variant>

#include "core/connect/connection_trial.h"
#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "core/keyring/script_install.h"
#include "core/session/connection_transport.h"
#include "core/session/session.h"
#include "core/session/sftp_handles.h"
#include "keys/authorized_keys.h"
#include "keys/text_util.h"
#include "sftp/browser/keys_file.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/key_inventory.h"
#include "vault/records/host.h"

namespace korvane::core::keyring {
namespace {
namespace kf = sftp::browser::keys_file;
namespace ak = keys::authorized_keys;

std::unexpected<CodedError> failed(const sftp::browser::BrowserError& e) { return fail(CodedError::from_sftp(e)); }

CodedError edit_error(ak::EditError e) {
  if (e == ak::EditError::too_large) return CodedError::from_sftp({sftp::browser::BrowserError::Kind::authorized_keys_invalid, true, {}});
  return CodedError::from_sftp(sftp::browser::BrowserError::of(sftp::browser::BrowserError::Kind::authorized_keys_invalid));
}
// How the session reaches the account's authorized_keys: its SFTP, or the
// scripts only when the server refused the SFTP subsystem on an SSH
// connection (any other failure is that failure). The session the page chose
// must still be this host's.
using FileRoad = std::variant<std::shared_ptr<session::SftpBrowserHandle>, ScriptRunner>;
asio::awaitable<Result<FileRoad>> reach_file(session::SessionRegistry& registry, RecordId host, RecordId session,
                                            Cancel cancel) {
  auto s = registry.find(session);
  // Closing sessions, sessions without a host and those of another host are all refused, so an
  // edit cannot go to an account the caller did not name.
  if (!s || s->closing() || !s->host() || *s->host() != host) co_return fail_core(ErrorCode::invalid_input);
  auto handle = co_await session::open_sftp_browser(registry, session, std::move(cancel));
  if (handle) co_return FileRoad(std::move(*handle));
  if (handle.error().code != ErrorCode::unsupported) co_return fail(std::move(handle.error()));
  auto backend = s->backend();
  auto connection = backend ? session::connection_of(backend->transport()) : nullptr;
  // Without an SSH connection to run scripts on, the caller gets the SFTP refusal itself.
  if (!connection) co_return fail(std::move(handle.error()));
  co_return FileRoad(connection_script_runner(std::move(connection)));
}

}  // namespace

// A pure text edit with three outcomes: an error, an empty optional when the key is already in the
// text, or the full new text. Only the last one calls for a write.
Result<std::optional<std::string>> with_line(std::string_view text, const keys::PublicKey& key, std::string_view line) {
  // A line break would put a second entry into the file. The explicit length 3 is needed: without
  // it the view would end at the NUL and search for only two characters.
  if (line.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos || !ak::line_matches(line, key))
    return fail_core(ErrorCode::invalid_input);
  auto present = ak::contains_key(text, key);
  if (!present) return fail(edit_error(present.error()));
  if (*present) return std::optional<std::string>{};
  std::string out(text);
  // An unterminated last line is closed first, or the new key would be glued to it: text "A" and
  // line "L" give "A\nL\n".
  if (!out.empty() && out.back() != '\n') out += '\n';
  out.append(line).append("\n");
  if (out.size() > ak::max_size) return fail(edit_error(ak::EditError::too_large));
  return std::optional<std::string>(std::move(out));
}

asio::awaitable<Result<InstallOutcome>> install_line(const sftp::browser::Browser& b, keys::PublicKey key,
                                                     std::string line) {
  // The line is checked before the server is touched at all.
  CO_CHECK(with_line({}, key, line));
  auto folder = co_await kf::ensure_folder(b);
  if (!folder) co_return failed(folder.error());
  auto snapshot = co_await kf::read_file(b, kf::kTarget);
  if (!snapshot) co_return failed(snapshot.error());
  // No file reads as empty text, so a first install goes the same way as a later one. A key
  // already present ends the call before a write.
  CO_TRY(next, with_line(snapshot->value_or(std::string()), key, line));
  if (!next) co_return InstallOutcome::already_present;
  auto written = co_await kf::write_replace(b, std::move(*snapshot), std::move(*next));
  if (!written) co_return failed(written.error());
  co_return InstallOutcome::installed;
}

asio::awaitable<Result<InstallOutcome>> install_on_session(session::SessionRegistry& registry, RecordId host,
                                                           RecordId session, keys::PublicKey key, std::string line,
                                                           Cancel cancel) {
  auto reaching = reach_file(registry, host, session, std::move(cancel));
  CO_TRY(road, co_await std::move(reaching));
  if (auto* run = std::get_if<ScriptRunner>(&road)) {
    auto scripted = install_by_script(std::move(*run), std::move(key), std::move(line));
    co_return co_await std::move(scripted);
  }
  // `road` stays in this coroutine's frame until the edit has finished, which keeps the SFTP
  // handle alive while `browser` is in use.
  const auto browser = std::get<std::shared_ptr<session::SftpBrowserHandle>>(road)->browser;
  auto installing = install_line(*browser, std::move(key), std::move(line));
  co_return co_await std::move(installing);
}

// Unlike an install this does not create the folder: no file, or a file without the key, is
// `absent`. After a write the file is read back and compared with the text that was sent.
asio::awaitable<Result<RemoveOutcome>> remove_key_lines(const sftp::browser::Browser& b, keys::PublicKey key) {
  auto snapshot = co_await kf::read_file(b, kf::kTarget);
  if (!snapshot) co_return failed(snapshot.error());
  if (!*snapshot) co_return RemoveOutcome::absent;
  auto next = ak::remove_key(**snapshot, key);
  if (!next) {
    if (next.error() == ak::EditError::unchanged) co_return RemoveOutcome::absent;
    co_return fail(edit_error(next.error()));
  }
  const std::string written = *next;
  auto replaced = co_await kf::write_replace(b, std::move(*snapshot), std::move(*next));
  if (!replaced) co_return failed(replaced.error());
  auto back = co_await kf::read_file(b, kf::kTarget);
  // A failed read-back, a vanished file or other content, such as a line added by another program
  // meanwhile, is `unconfirmed` and not an error, because the replacement itself reported success.
  co_return back && *back && **back == written ? RemoveOutcome::removed : RemoveOutcome::unconfirmed;
}

asio::awaitable<Result<RemoveOutcome>> remove_on_session(session::SessionRegistry& registry, RecordId host,
                                                         RecordId session, keys::PublicKey key, Cancel cancel) {
  auto reaching = reach_file(registry, host, session, std::move(cancel));
  CO_TRY(road, co_await std::move(reaching));
  if (auto* run = std::get_if<ScriptRunner>(&road)) {
    auto scripted = remove_by_script(std::move(*run), std::move(key));
    co_return co_await std::move(scripted);
  }
  const auto browser = std::get<std::shared_ptr<session::SftpBrowserHandle>>(road)->browser;
  auto removing = remove_key_lines(*browser, std::move(key));
  co_return co_await std::move(removing);
}

namespace {
asio::awaitable<Result<void>> record_state(hostbook::HostBook& book, RecordId key, RecordId host,
                                           vault::records::DeploymentState state, std::int64_t now_ms) {
  auto op = [key, host, state, now_ms](vault::storage::Storage& s) -> Result<void> {
    auto r = vault::inventory::record_deployment(s, key, host, state, now_ms);
    if (!r) return fail(hostbook::to_coded(r.error()));
    return {};
  };
  co_return co_await book.with_vault(std::move(op));
}
}  // namespace

// Touches the vault alone; the caller must have seen the install succeed, since nothing here looks
// at the server.
asio::awaitable<Result<void>> record_installed(hostbook::HostBook& book, RecordId key, RecordId host,
                                               std::int64_t now_ms) {
  auto recording = record_state(book, key, host, vault::records::DeploymentState::deployed, now_ms);
  co_return co_await std::move(recording);
}

// Reads key and host in one vault job and dials after that job has ended. A null book is
// vault_locked, a missing key or host is not_found, and a key that cannot sign here is
// key_unavailable.
asio::awaitable<Result<void>> check_sign_in(std::shared_ptr<hostbook::HostBook> book, RecordId host, RecordId key,
                                            Cancel cancel, KeyDevices devices) {
  if (!book) co_return fail_core(ErrorCode::vault_locked);
  const bool hardware = devices.hardware != nullptr, security_keys = devices.security_keys != nullptr;
  auto reading = book->with_vault([host, key, hardware, security_keys](vault::storage::Storage& s) -> Result<vault::records::Host> {
    auto k = vault::inventory::read_key(s, key);
    if (!k) return fail(CodedError::from_vault(k.error()));
    if (!*k) return fail_core(ErrorCode::not_found);
    // Without its private half, or the device that holds it, the key cannot
    // sign: a refusal would say nothing of the server.
    auto kind = vault::inventory::classify_kind((*k)->kind);
    if (!kind || kind->public_only) return fail_core(ErrorCode::key_unavailable);
    using vault::inventory::KeyClass;
    // The device must match the key's class: a security key with only `devices.hardware` given is
    // key_unavailable.
    if ((kind->key_class == KeyClass::hardware && !hardware) || (kind->key_class == KeyClass::security_key && !security_keys))
      return fail_core(ErrorCode::key_unavailable);
    auto h = vault::doc::get<vault::records::Host>(s.vdoc(), host);
    if (!h) return fail(CodedError::from_vault(h.error()));
    if (!*h) return fail_core(ErrorCode::not_found);
    return std::move(**h);
  });
  CO_TRY(draft, co_await std::move(reading));
  // Only the key under test may sign in, or a pass would prove nothing.
  draft.params.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::public_key};
  // These edits are made to `draft`, and nothing in this function stores it.
  draft.params.key_ids = vault::records::KeySelection(std::vector<RecordId>{key});
  // An IdentityFile among the extra options could bring in another key. The name is compared
  // without regard to case, so "identityfile" goes too.
  std::erase_if(draft.ssh_config_extra, [](const auto& kv) { return keys::ascii_iequal(kv.first, "IdentityFile"); });
  connect::ConnectContext ctx{std::move(book), std::move(devices.prompts)};
  ctx.hardware = std::move(devices.hardware);
  ctx.security_keys = std::move(devices.security_keys);
  ctx.host_keys_only = true;
  auto trying = connect::test_connection(std::move(ctx), std::move(draft), std::move(cancel));
  co_return co_await std::move(trying);
}

}  // namespace korvane::core::keyring
