#pragma once
// Putting a key into a server's authorized_keys over a session that is
// already open to that host. The file is read and replaced whole over SFTP
// (no shell on the server sees the key line); a key the file already holds,
// under any comment or options, is left as it is.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "keys/public_key.h"

namespace korvane::sftp::browser {
struct Browser;
}
namespace korvane::core::session {
class SessionRegistry;
}
namespace korvane::core::hostbook {
class HostBook;
class Signer;
}
namespace korvane::ssh::auth {
class SecurityKeyDriver;
}
namespace korvane::prompt {
class PromptUi;
}

namespace korvane::core::keyring {

enum class InstallOutcome : std::uint8_t { installed, already_present };
// The file read back after the write: its text as written (removed) or not
// (unconfirmed); absent: no line carried the key, nothing was written.
enum class RemoveOutcome : std::uint8_t { unconfirmed = 1, removed = 2, absent = 3 };

// The text with `line` appended (after a line feed when the last line lacks
// one); none when a line already carries the key. "core.invalid_input" for a
// line that does not carry the key or holds a line break or NUL.
Result<std::optional<std::string>> with_line(std::string_view text, const keys::PublicKey& key, std::string_view line);

// On an open SFTP session: ".ssh" made 0700 when missing, the line appended to
// ".ssh/authorized_keys" (a new file is 0600). The SFTP errors as they come
// ("sftp.changed" when somebody else wrote the file meanwhile).
asio::awaitable<Result<InstallOutcome>> install_line(const sftp::browser::Browser& b, keys::PublicKey key,
                                                     std::string line);

// The same over the session `session`, which must be a live session of the
// host `host` ("core.invalid_input" otherwise: closed, reconnected elsewhere).
asio::awaitable<Result<InstallOutcome>> install_on_session(session::SessionRegistry& registry, RecordId host,
                                                           RecordId session, keys::PublicKey key, std::string line,
                                                           Cancel cancel);

// Every line that carries `key` taken out of ".ssh/authorized_keys" (a
// missing file holds none). The file ends at mode 0600, as an install leaves it.
asio::awaitable<Result<RemoveOutcome>> remove_key_lines(const sftp::browser::Browser& b, keys::PublicKey key);

// The same over the live session `session` of the host `host`.
asio::awaitable<Result<RemoveOutcome>> remove_on_session(session::SessionRegistry& registry, RecordId host,
                                                         RecordId session, keys::PublicKey key, Cancel cancel);

// What a key that is not held in the vault signs with: this computer's TPM
// and the security-key devices, and where the key's own questions go (its
// PIN, a touch, a use to allow). None of them: only a software key signs.
struct KeyDevices {
  std::shared_ptr<hostbook::Signer> hardware;
  std::shared_ptr<ssh::auth::SecurityKeyDriver> security_keys;
  std::shared_ptr<prompt::PromptUi> prompts;
};

// Signs in to the saved host with this vault key alone, then closes: its
// address, user and route as saved, no other key, key file, agent or
// password. A TPM or security key signs through `devices`, asking what its
// use asks; without them it cannot be tried ("core.key_unavailable").
// Nothing is saved.
asio::awaitable<Result<void>> check_sign_in(std::shared_ptr<hostbook::HostBook> book, RecordId host, RecordId key,
                                            Cancel cancel, KeyDevices devices = {});

// The key is on the host now: a "deployed" entry, so the host no longer
// counts as lacking it.
asio::awaitable<Result<void>> record_installed(hostbook::HostBook& book, RecordId key, RecordId host,
                                               std::int64_t now_ms);

}  // namespace korvane::core::keyring
